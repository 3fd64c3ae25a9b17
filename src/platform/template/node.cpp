/*
 * Prints parse tree nodes back as template source and splits dotted names into parts. String
 * starts an empty buffer and calls the virtual WriteTo; composite nodes append their own
 * punctuation and pass the same buffer to their children. Spacing comes out regular, not as typed.
 * The parser quotes this text in errors and also feeds it back into the FieldNode and VariableNode
 * constructors, so a change of format can change what is parsed.
 */
#include "platform/template/node.h"

#include "platform/base/ascii.h"
#include "platform/template/quote.h"

namespace platform::tmpl::internal {

namespace {

// Empty pieces are kept: "$x.A" gives "$x" and "A", and an empty s gives one empty piece, so
// ident[0] exists.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool IsBlank(const std::string& text) { return ascii::Trim(text).empty(); }

}  // namespace

std::string Node::String() const {
  std::string out;
  WriteTo(out);
  return out;
}

void ListNode::WriteTo(std::string& out) const {
  for (const NodePtr& n : nodes) n->WriteTo(out);
}

VariableNode::VariableNode(size_t p, const std::string& name)
    : Node(NodeType::kVariable, p), ident(Split(name, '.')) {}

void VariableNode::WriteTo(std::string& out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out += '.';
    out += ident[i];
  }
}

// The leading dot goes first: ".A.B" becomes "A.B", then "A" and "B". An empty name makes substr
// throw.
FieldNode::FieldNode(size_t p, const std::string& name)
    : Node(NodeType::kField, p), ident(Split(name.substr(1), '.')) {}

void FieldNode::WriteTo(std::string& out) const {
  for (const std::string& id : ident) {
    out += '.';
    out += id;
  }
}

void CommandNode::WriteTo(std::string& out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // A pipeline does not print its own parentheses; without them "f (g 1)" would read as "f g 1",
    // a different command.
    if (args[i]->type == NodeType::kPipe) {
      out += '(';
      args[i]->WriteTo(out);
      out += ')';
    } else {
      args[i]->WriteTo(out);
    }
  }
}

void PipeNode::WriteTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->WriteTo(out);
    }
    out += " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->WriteTo(out);
  }
}

void ActionNode::WriteTo(std::string& out) const {
  out += "{{";
  pipe->WriteTo(out);
  out += "}}";
}

void ChainNode::WriteTo(std::string& out) const {
  if (node->type == NodeType::kPipe) {
    out += '(';
    node->WriteTo(out);
    out += ')';
  } else {
    node->WriteTo(out);
  }
  for (const std::string& f : field) {
    out += '.';
    out += f;
  }
}

// An else if is held as a nested if in else_list, so it prints with both ends written out.
void BranchNode::WriteTo(std::string& out) const {
  out += "{{";
  out += type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  out += ' ';
  pipe->WriteTo(out);
  out += "}}";
  list->WriteTo(out);
  if (else_list) {
    out += "{{else}}";
    else_list->WriteTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::WriteTo(std::string& out) const {
  out += "{{template ";
  out += Quote(name);
  if (pipe) {
    out += ' ';
    pipe->WriteTo(out);
  }
  out += "}}";
}

void KeywordNode::WriteTo(std::string& out) const {
  switch (type) {
    case NodeType::kBreak:
      out += "{{break}}";
      break;
    case NodeType::kContinue:
      out += "{{continue}}";
      break;
    case NodeType::kElse:
      out += "{{else}}";
      break;
    default:
      out += "{{end}}";
      break;
  }
}

// A node other than a list or text makes the tree non-empty, even an action that would print
// nothing.
bool IsEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::kList:
      for (const NodePtr& child : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(child.get())) return false;
      }
      return true;
    case NodeType::kText:
      return IsBlank(static_cast<const TextNode*>(n)->text);
    default:
      return false;
  }
}

}  // namespace platform::tmpl::internal
