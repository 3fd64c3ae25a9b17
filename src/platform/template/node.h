// The parse tree of a template. Every node keeps the byte offset where it
// starts (for the line and column of execution errors) and prints back as
// template source (for the <ACTION> part of execution errors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::tmpl::internal {

enum class NodeType {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kBreak,
  kContinue,
  kElse,
  kEnd,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  virtual void WriteTo(std::string& out) const = 0;
  std::string String() const;

  NodeType type;
  size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  void WriteTo(std::string& out) const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += text; }
  std::string text;
};

// $x, or $x.Field.Field: ident holds "$x" and then the field names.
struct VariableNode : Node {
  VariableNode(size_t p, const std::string& name);
  void WriteTo(std::string& out) const override;
  std::vector<std::string> ident;
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p) {}
  void WriteTo(std::string& out) const override;
  std::vector<NodePtr> args;
};

// Declarations (or assignments) and commands joined by "|".
struct PipeNode : Node {
  PipeNode(size_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::kAction, p), line(l), pipe(std::move(pi)) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::kIdentifier, p), ident(std::move(i)) {}
  void WriteTo(std::string& out) const override { out += ident; }
  std::string ident;
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::kDot, p) {}
  void WriteTo(std::string& out) const override { out += '.'; }
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::kNil, p) {}
  void WriteTo(std::string& out) const override { out += "nil"; }
};

// .A.B: ident holds "A", "B".
struct FieldNode : Node {
  FieldNode(size_t p, const std::string& name);
  void WriteTo(std::string& out) const override;
  std::vector<std::string> ident;
};

// (pipeline).A.B, or a function name followed by fields.
struct ChainNode : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  void WriteTo(std::string& out) const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  void WriteTo(std::string& out) const override { out += value ? "true" : "false"; }
  bool value;
};

// A numeric or character constant with every reading that fits it.
struct NumberNode : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::kNumber, p), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += text; }
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += quoted; }
  std::string quoted;
  std::string text;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(size_t p, int l, std::string n, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::kTemplate, p), line(l), name(std::move(n)), pipe(std::move(pi)) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
};

// break, continue, and the else and end markers the parser hands around.
struct KeywordNode : Node {
  KeywordNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
};

struct Tree {
  std::string name;
  std::unique_ptr<ListNode> root;
};

// The templates of one parsed text.
struct Set {
  std::string text;        // the source; node offsets point into it
  std::string parse_name;  // the name given to Parse, shown in error locations
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees;
};

// Whether n holds nothing but white space text.
bool IsEmptyTree(const Node* n);

}  // namespace platform::tmpl::internal
