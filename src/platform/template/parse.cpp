// Grammar (items come from the lexer; spaces between them are skipped):
//
//   template   := { text | action | define }
//   define     := "{{define" string "}}" list "{{end}}"      (top level only)
//   action     := "{{" pipeline "}}" | if | range | with | template | block
//               | "{{break}}" | "{{continue}}"                 (inside range)
//   if         := "{{if" pipeline "}}" list [ "{{else if" ... | "{{else}}" list ] "{{end}}"
//   with       := the same with "with"; range with "range"
//   template   := "{{template" string [ pipeline ] "}}"
//   block      := "{{block" string pipeline "}}" list "{{end}}"
//   pipeline   := [ $var [ "," $var ] ( ":=" | "=" ) ] command { "|" command }
//   command    := operand { operand }
//   operand    := term { .Field }
//   term       := literal | nil | "." | .Field | $var | function | "(" pipeline ")"
//
// A parse error ends parsing; it is carried out of the recursion as a
// ParseError and returned as an Error by ParseSet.
#include "platform/template/parse.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/template/funcs.h"
#include "platform/template/lex.h"
#include "platform/template/literal.h"
#include "platform/template/quote.h"

namespace platform::tmpl::internal {

namespace {

struct ParseError {
  std::string message;
};

// The lexer's items, shared by the main tree and the trees of define and
// block, which continue reading where the previous one stopped.
struct Input {
  explicit Input(std::string_view text) : items(text) {}
  ItemReader items;
  Set* set = nullptr;
  // Kept here, not in TreeParser, so that a block body read by its own parser still counts towards
  // the limit.
  int depth = 0;

  Item Read() { return items.Next(); }
};

// Recursive descent over one tree. TextOrAction hands keywords to the control methods and values
// to Pipeline, Command, Operand and Term. A parser for a define or block shares the lexer but has
// its own token buffer, so the outer buffer must be empty when the inner parser starts, and the
// inner one when it ends; otherwise items are lost or read out of order.
class TreeParser {
 public:
  TreeParser(Input& in, std::string name) : in_(in), tree_(std::make_unique<Tree>()) {
    tree_->name = std::move(name);
  }

  void ParseMain();
  void ParseDefinition();

 private:
  struct Control {
    size_t pos;
    int line;
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> else_list;
  };

  class DepthGuard {
   public:
    explicit DepthGuard(TreeParser& p) : p_(p) {
      // With the limit at 200, the 201st open level throws. The destructor gives the level back
      // when the guarded method returns.
      if (++p_.in_.depth > kMaxParseDepth) p_.Errorf("max expression depth exceeded");
    }
    ~DepthGuard() { --p_.in_.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    TreeParser& p_;
  };

  // Token buffer: up to three items of look-ahead; token_[0] is the item
  // read last, whose line parse errors report.
  Item Next() {
    // Buffered items go out from the highest index down: with peek_count_ at 2, token_[1] is
    // returned, then token_[0], and then the lexer is read again.
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = in_.Read();
    }
    return token_[peek_count_];
  }
  // Puts back the item Next just returned, which is still in its slot. A second call without a
  // Next in between would expose a stale slot.
  void Backup() { ++peek_count_; }
  // token_[0] must already hold the item that followed t1; it is read after t1.
  void Backup2(Item t1) {
    token_[1] = std::move(t1);
    peek_count_ = 2;
  }
  // The reading order becomes t2, t1, token_[0].
  void Backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = in_.Read();
    return token_[0];
  }
  Item NextNonSpace() {
    Item token;
    do {
      token = Next();
    } while (token.type == ItemType::kSpace);
    return token;
  }
  // The spaces it passes are dropped and can't be read again, so a caller to whom a space matters
  // must look with Peek first, as Pipeline does.
  Item PeekNonSpace() {
    Item token = NextNonSpace();
    Backup();
    return token;
  }

  // The line is that of the newest item taken from the lexer, which after look-ahead can lie past
  // the construct at fault.
  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseError{"template: " + in_.set->parse_name + ":" + std::to_string(token_[0].line) +
                     ": " + message};
  }

  [[noreturn]] void Unexpected(const Item& token, std::string_view context) {
    if (token.type == ItemType::kError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = " in action started at " + in_.set->parse_name + ":" + std::to_string(action_line_);
        // Avoids saying "action" twice: when the message ends in it, " in action started at t:3"
        // is cut to " started at t:3".
        if (token.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Errorf(token.val + extra);
    }
    Errorf("unexpected " + ItemString(token) + " in " + std::string(context));
  }

  Item Expect(ItemType expected, std::string_view context) {
    Item token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }

  void Add();
  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList();
  NodePtr TextOrAction();
  NodePtr Action();
  Control ParseControl(std::string_view context);
  NodePtr IfControl();
  NodePtr RangeControl();
  NodePtr WithControl();
  NodePtr ElseControl();
  NodePtr EndControl();
  NodePtr LoopControl(NodeType type, size_t pos, int line);
  NodePtr TemplateControl();
  NodePtr BlockControl();
  std::string ParseTemplateName(const Item& token, std::string_view context);
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end);
  void CheckPipeline(const PipeNode& pipe, std::string_view context);
  std::unique_ptr<CommandNode> Command();
  NodePtr Operand();
  NodePtr Term();
  NodePtr UseVar(size_t pos, const std::string& name);

  Input& in_;
  std::unique_ptr<Tree> tree_;
  Item token_[3];
  int peek_count_ = 0;
  // "$" is known from the start of a tree. Variables declared outside a define or block are not,
  // since its parser begins with a fresh list.
  std::vector<std::string> vars_{"$"};
  int action_line_ = 0;
  // Open range bodies in this tree. It starts at 0 for a block, so a {{break}} in a block body
  // can't refer to a range around the block.
  int range_depth_ = 0;
};

void TreeParser::ParseMain() {
  tree_->root = std::make_unique<ListNode>(Peek().pos);
  while (Peek().type != ItemType::kEOF) {
    // define is looked for here and nowhere deeper, which keeps definitions at top level.
    if (Peek().type == ItemType::kLeftDelim) {
      Item delim = Next();
      if (NextNonSpace().type == ItemType::kDefine) {
        TreeParser definition(in_, "definition");
        definition.ParseDefinition();
        continue;
      }
      Backup2(std::move(delim));
    }
    NodePtr n = TextOrAction();
    if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
      Errorf("unexpected " + n->String());
    }
    tree_->root->nodes.push_back(std::move(n));
  }
  // Definitions met on the way are in the set by now. A main text with content clashes with a
  // non-blank define of the same name; a blank one leaves that define in place.
  Add();
}

void TreeParser::ParseDefinition() {
  constexpr std::string_view kContext = "define clause";
  Item name = NextNonSpace();
  if (name.type != ItemType::kString && name.type != ItemType::kRawString) {
    Unexpected(name, kContext);
  }
  std::optional<std::string> unquoted = Unquote(name.val);
  if (!unquoted) Errorf("invalid syntax");
  tree_->name = std::move(*unquoted);
  Expect(ItemType::kRightDelim, kContext);
  auto [list, end] = ItemList();
  tree_->root = std::move(list);
  if (end->type != NodeType::kEnd) {
    Errorf("unexpected " + end->String() + " in " + std::string(kContext));
  }
  Add();
}

// Enters the tree into the set; a second non-empty definition of a name is
// an error, an empty one is ignored.
void TreeParser::Add() {
  auto& trees = in_.set->trees;
  auto it = trees.find(tree_->name);
  // Order does not matter: a blank definition gives way to a later filled one, and a filled one
  // survives a later blank one. tree_ is moved out here, so Add must be a parser's last step.
  if (it == trees.end() || IsEmptyTree(it->second->root.get())) {
    std::string name = tree_->name;
    trees[name] = std::move(tree_);
    return;
  }
  if (!IsEmptyTree(tree_->root.get())) {
    Errorf("template: multiple definition of template " + Quote(tree_->name));
  }
}

// Returns the end or else that stopped the list apart from it, and the caller decides whether else
// is allowed. Running out of input means a structure was left open.
std::pair<std::unique_ptr<ListNode>, NodePtr> TreeParser::ItemList() {
  auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
  while (PeekNonSpace().type != ItemType::kEOF) {
    NodePtr n = TextOrAction();
    if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
      return {std::move(list), std::move(n)};
    }
    list->nodes.push_back(std::move(n));
  }
  Errorf("unexpected EOF");
}

NodePtr TreeParser::TextOrAction() {
  Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kText:
      return std::make_unique<TextNode>(token.pos, std::move(token.val));
    case ItemType::kLeftDelim: {
      // Unexpected uses this line to tell where a multi-line action began. It is cleared
      // afterwards so that errors in later text don't name this action.
      action_line_ = token.line;
      NodePtr n = Action();
      action_line_ = 0;
      return n;
    }
    default:
      Unexpected(token, "input");
  }
}

// The left delimiter has been read already. A keyword is consumed and its method starts at the
// item behind it; another item goes back, as it should begin a pipeline.
NodePtr TreeParser::Action() {
  Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kBlock:
      return BlockControl();
    case ItemType::kBreak:
      return LoopControl(NodeType::kBreak, token.pos, token.line);
    case ItemType::kContinue:
      return LoopControl(NodeType::kContinue, token.pos, token.line);
    case ItemType::kElse:
      return ElseControl();
    case ItemType::kEnd:
      return EndControl();
    case ItemType::kIf:
      return IfControl();
    case ItemType::kRange:
      return RangeControl();
    case ItemType::kTemplate:
      return TemplateControl();
    case ItemType::kWith:
      return WithControl();
    default:
      break;
  }
  Backup();
  const Item first = Peek();
  // Variables declared here stay in scope until the enclosing end.
  return std::make_unique<ActionNode>(first.pos, first.line,
                                      Pipeline("command", ItemType::kRightDelim));
}

// Shared by if, range and with: reads the header, the body, the optional else part and the
// matching {{end}}. The left delimiter and keyword must have been consumed.
TreeParser::Control TreeParser::ParseControl(std::string_view context) {
  DepthGuard guard(*this);
  const size_t vars = vars_.size();
  Control c;
  c.pipe = Pipeline(context, ItemType::kRightDelim);
  // Raised after the header and lowered before the else part, so break and continue are accepted
  // in the body of a range but not in its else list, unless an outer range is open.
  if (context == "range") ++range_depth_;
  auto [list, next] = ItemList();
  c.list = std::move(list);
  if (context == "range") --range_depth_;
  if (next->type == NodeType::kElse) {
    // "{{else if x}}" and "{{else with x}}" read as "{{else}}{{if x}}...{{end}}{{end}}"
    // with the inner end implied.
    if (context == "if" && Peek().type == ItemType::kIf) {
      // The recursive call reads up to the one {{end}}, which closes both levels, so none is read
      // here. Each else if adds a depth level: an if with 200 of them exceeds the limit of 200.
      Next();
      c.else_list = std::make_unique<ListNode>(next->pos);
      c.else_list->nodes.push_back(IfControl());
    } else if (context == "with" && Peek().type == ItemType::kWith) {
      Next();
      c.else_list = std::make_unique<ListNode>(next->pos);
      c.else_list->nodes.push_back(WithControl());
    } else {
      // After {{else with}} under if, or {{else if}} under range, the keyword is still unread and
      // fails here as unexpected.
      auto [else_list, end] = ItemList();
      if (end->type != NodeType::kEnd) Errorf("expected end; found " + end->String());
      c.else_list = std::move(else_list);
    }
  }
  // Ends the scope by cutting off the names declared in the header and in both lists: with 1 name
  // before and 3 now, the last 2 go.
  vars_.resize(vars);
  // Errors during execution are thus placed at the pipeline's first item, not at the keyword.
  c.pos = c.pipe->pos;
  c.line = c.pipe->line;
  return c;
}

NodePtr TreeParser::IfControl() {
  Control c = ParseControl("if");
  auto n = std::make_unique<BranchNode>(NodeType::kIf, c.pos, c.line);
  n->pipe = std::move(c.pipe);
  n->list = std::move(c.list);
  n->else_list = std::move(c.else_list);
  return n;
}

NodePtr TreeParser::RangeControl() {
  Control c = ParseControl("range");
  auto n = std::make_unique<BranchNode>(NodeType::kRange, c.pos, c.line);
  n->pipe = std::move(c.pipe);
  n->list = std::move(c.list);
  n->else_list = std::move(c.else_list);
  return n;
}

NodePtr TreeParser::WithControl() {
  Control c = ParseControl("with");
  auto n = std::make_unique<BranchNode>(NodeType::kWith, c.pos, c.line);
  n->pipe = std::move(c.pipe);
  n->list = std::move(c.list);
  n->else_list = std::move(c.else_list);
  return n;
}

NodePtr TreeParser::ElseControl() {
  const Item peek = PeekNonSpace();
  // The keyword stays unread because ParseControl looks at it to choose the nested form. A plain
  // else is consumed with its right delimiter.
  if (peek.type == ItemType::kIf || peek.type == ItemType::kWith) {
    return std::make_unique<KeywordNode>(NodeType::kElse, peek.pos, peek.line);
  }
  const Item token = Expect(ItemType::kRightDelim, "else");
  return std::make_unique<KeywordNode>(NodeType::kElse, token.pos, token.line);
}

NodePtr TreeParser::EndControl() {
  // Consuming the right delimiter leaves the buffer empty, so after a define or block the outer
  // parser goes on at the very next item.
  const Item token = Expect(ItemType::kRightDelim, "end");
  return std::make_unique<KeywordNode>(NodeType::kEnd, token.pos, token.line);
}

NodePtr TreeParser::LoopControl(NodeType type, size_t pos, int line) {
  const std::string name = type == NodeType::kBreak ? "{{break}}" : "{{continue}}";
  const Item token = NextNonSpace();
  if (token.type != ItemType::kRightDelim) Unexpected(token, name);
  if (range_depth_ == 0) Errorf(name + " outside {{range}}");
  return std::make_unique<KeywordNode>(type, pos, line);
}

NodePtr TreeParser::TemplateControl() {
  constexpr std::string_view kContext = "template clause";
  const Item token = NextNonSpace();
  std::string name = ParseTemplateName(token, kContext);
  std::unique_ptr<PipeNode> pipe;
  // A right delimiter straight after the name leaves pipe null; another item belongs to the
  // pipeline and goes back.
  if (NextNonSpace().type != ItemType::kRightDelim) {
    Backup();
    pipe = Pipeline(kContext, ItemType::kRightDelim);
  }
  return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
}

// A definition and a call in one: {{block "a" .}}x{{end}} enters a tree "a" holding x and returns
// the node for {{template "a" .}}.
NodePtr TreeParser::BlockControl() {
  constexpr std::string_view kContext = "block clause";
  DepthGuard guard(*this);
  const Item token = NextNonSpace();
  std::string name = ParseTemplateName(token, kContext);
  std::unique_ptr<PipeNode> pipe = Pipeline(kContext, ItemType::kRightDelim);
  TreeParser block(in_, name);
  auto [list, end] = block.ItemList();
  block.tree_->root = std::move(list);
  if (end->type != NodeType::kEnd) {
    Errorf("unexpected " + end->String() + " in " + std::string(kContext));
  }
  block.Add();
  return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
}

std::string TreeParser::ParseTemplateName(const Item& token, std::string_view context) {
  if (token.type != ItemType::kString && token.type != ItemType::kRawString) {
    Unexpected(token, context);
  }
  std::optional<std::string> name = Unquote(token.val);
  if (!name) Errorf("invalid syntax");
  return std::move(*name);
}

// Reads optional declarations, then commands, up to and including end, which is a right delimiter
// or, inside parentheses, a right parenthesis. context names the construct in errors, and "range"
// also permits a second variable.
std::unique_ptr<PipeNode> TreeParser::Pipeline(std::string_view context, ItemType end) {
  const Item start = PeekNonSpace();
  auto pipe = std::make_unique<PipeNode>(start.pos, start.line);
  // Declarations: "$x :=", "$x =", or in range "$i, $e :=".
  while (true) {
    Item v = PeekNonSpace();
    if (v.type != ItemType::kVariable) break;
    Next();
    // Spaces are items, so "$x foo" needs three items of look-ahead to tell
    // an argument from a declaration; keep the one after the variable.
    Item after = Peek();
    const Item next = PeekNonSpace();
    if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
      pipe->is_assign = next.type == ItemType::kAssign;
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, v.val));
      // The name is known from here on, in this pipeline's commands too, until ParseControl cuts
      // vars_ back or the tree ends.
      vars_.push_back(v.val);
    } else if (next.type == ItemType::kChar && next.val == ",") {
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, v.val));
      vars_.push_back(v.val);
      // "range $i, $e := .M" gets here once, with one entry in decl, and loops for $e. A second
      // comma finds two entries and fails, as does a comma outside range.
      if (context == "range" && pipe->decl.size() < 2) {
        const ItemType t = PeekNonSpace().type;
        // A closing item is let through so that the code below reports it: "{{range $i, }}" ends
        // as "missing value for range".
        if (t == ItemType::kVariable || t == ItemType::kRightDelim || t == ItemType::kRightParen) {
          continue;
        }
        Errorf("range can only initialize variables");
      }
      Errorf("too many declarations in " + std::string(context));
    } else if (after.type == ItemType::kSpace) {
      // The variable is a plain argument after all. The space goes back too, because Command needs
      // it between arguments.
      Backup3(std::move(v), std::move(after));
    } else {
      Backup2(std::move(v));
    }
    break;
  }
  while (true) {
    const Item token = NextNonSpace();
    if (token.type == end) {
      CheckPipeline(*pipe, context);
      return pipe;
    }
    switch (token.type) {
      case ItemType::kBool:
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kDot:
      case ItemType::kField:
      case ItemType::kIdentifier:
      case ItemType::kNumber:
      case ItemType::kNil:
      case ItemType::kRawString:
      case ItemType::kString:
      case ItemType::kVariable:
      case ItemType::kLeftParen:
        // Command reads the first operand itself. It consumes a "|" behind the command but leaves
        // a closing item for this loop to see.
        Backup();
        pipe->cmds.push_back(Command());
        break;
      default:
        Unexpected(token, context);
    }
  }
}

// A stage after the first must be something that can run: "1 | 2" fails at i = 1, reported as
// stage 2. args[0] exists because Command refuses an empty list.
void TreeParser::CheckPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) Errorf("missing value for " + std::string(context));
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
      default:
        break;
    }
  }
}

std::unique_ptr<CommandNode> TreeParser::Command() {
  auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
  while (true) {
    PeekNonSpace();
    // Operand gives null before a closing item. In "{{len .X }}" the space after .X starts a third
    // pass, which adds nothing, and Next then meets the delimiter.
    if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
    const Item token = Next();
    if (token.type == ItemType::kSpace) continue;
    if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
      Backup();
    } else if (token.type != ItemType::kPipe) {
      // An operand must be followed by a space, a "|" or a closing item, so two operands run
      // together are refused.
      Unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) Errorf("empty command");
  return cmd;
}

NodePtr TreeParser::Operand() {
  NodePtr node = Term();
  if (!node) return nullptr;
  // Peek, not PeekNonSpace, makes the space count: "$x.A" is one operand, "$x .A" two.
  if (Peek().type != ItemType::kField) return node;
  auto chain = std::make_unique<ChainNode>(Peek().pos, std::move(node));
  while (Peek().type == ItemType::kField) chain->field.push_back(Next().val.substr(1));
  // Fields after a field or a variable extend it; after a constant they
  // are an error; after a pipeline or a function they form a chain.
  switch (chain->node->type) {
    // The chain's printed text goes back through the constructor, which splits it: .A followed by
    // .B prints as ".A.B" and gives ident "A", "B".
    case NodeType::kField:
      return std::make_unique<FieldNode>(chain->pos, chain->String());
    case NodeType::kVariable:
      return std::make_unique<VariableNode>(chain->pos, chain->String());
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      Errorf("unexpected . after term " + Quote(chain->node->String()));
    default:
      return chain;
  }
}

NodePtr TreeParser::Term() {
  Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kIdentifier:
      // Function names are checked while parsing, so an unknown one fails even in a branch that
      // would not run.
      if (FindBuiltin(token.val) == nullptr) {
        Errorf("function " + Quote(token.val) + " not defined");
      }
      return std::make_unique<IdentifierNode>(token.pos, std::move(token.val));
    case ItemType::kDot:
      return std::make_unique<DotNode>(token.pos);
    case ItemType::kNil:
      return std::make_unique<NilNode>(token.pos);
    case ItemType::kVariable:
      return UseVar(token.pos, token.val);
    case ItemType::kField:
      return std::make_unique<FieldNode>(token.pos, token.val);
    case ItemType::kBool:
      return std::make_unique<BoolNode>(token.pos, token.val == "true");
    case ItemType::kCharConstant:
    case ItemType::kComplex:
    case ItemType::kNumber: {
      auto number = std::make_unique<NumberNode>(token.pos, token.val);
      if (Status s = ReadNumber(*number, token.type); !s) Errorf(s.error().message());
      return number;
    }
    case ItemType::kLeftParen: {
      DepthGuard guard(*this);
      return Pipeline("parenthesized pipeline", ItemType::kRightParen);
    }
    case ItemType::kString:
    case ItemType::kRawString: {
      std::optional<std::string> text = Unquote(token.val);
      if (!text) Errorf("invalid syntax");
      return std::make_unique<StringNode>(token.pos, token.val, std::move(*text));
    }
    default:
      // No term starts here. The item goes back so that Command can read it and decide whether it
      // ends the command.
      Backup();
      return nullptr;
  }
}

NodePtr TreeParser::UseVar(size_t pos, const std::string& name) {
  auto v = std::make_unique<VariableNode>(pos, name);
  // Fields play no part in the lookup: for "$x.A", ident[0] is "$x".
  if (std::find(vars_.begin(), vars_.end(), v->ident[0]) == vars_.end()) {
    Errorf("undefined variable " + Quote(v->ident[0]));
  }
  return v;
}

}  // namespace

Result<std::unique_ptr<Set>> ParseSet(const std::string& name, std::string_view text) {
  auto set = std::make_unique<Set>();
  set->text = std::string(text);
  set->parse_name = name;
  // Reads the set's own copy, because node offsets point into that text; it must be filled before
  // this line.
  Input in(set->text);
  in.set = set.get();
  // An error anywhere in the recursion lands here, and the partly filled set is destroyed on
  // return.
  try {
    TreeParser(in, name).ParseMain();
  } catch (const ParseError& e) {
    return Error(e.message);
  }
  return set;
}

}  // namespace platform::tmpl::internal
