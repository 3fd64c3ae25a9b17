// Execution walks the tree recursively, like the parser; nesting is bounded
// by the parser's depth limit within one template and by kMaxTemplateDepth
// and kMaxNesting across template calls. Errors end the walk: they are
// carried out as ExecFailure (an error text) or WriteFailure (the sink's
// error) and returned by ExecuteSet. break and continue travel as the Flow
// that Walk returns.
#include "platform/template/exec.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/template/format.h"
#include "platform/template/funcs.h"
#include "platform/template/printer.h"
#include "platform/template/quote.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

// Bounds the recursion of the walk across template calls.
constexpr int kMaxNesting = 1000;

using Args = std::span<const NodePtr>;

// Carries a finished text: Errorf has already added the template name, the position and the
// failing node, so ExecuteSet copies it into an Error unchanged.
struct ExecFailure {
  std::string message;
};

// Kept apart from ExecFailure so that the sink's own error leaves ExecuteSet as it was, with no
// template position put in front of it.
struct WriteFailure {
  Error error;
};

// Holds the variable stack, the current position and the counters of one run. A State serves a
// single Run: the stack and counters are not reset, and vars_, name_ and depth_ are not restored
// after a throw. ExecuteSet therefore builds a new one per call.
class State {
 public:
  State(const Set& set, const Template::Sink& sink, const ExecLimits& limits)
      : set_(set), sink_(sink), limits_(limits) {}

  // Nil data becomes an invalid Val, not a present nil. EvalField passes an invalid receiver
  // through, so a field of nil data prints as no value instead of failing. "$" goes to the bottom
  // of the stack, below the marks that blocks cut back to.
  void Run(const Tree& tree, const Value& data) {
    name_ = tree.name;
    const Val dot = data.is_nil() ? Val() : Val::Of(data);
    vars_.push_back({"$", dot});
    Walk(dot, tree.root.get());
  }

 private:
  enum class Flow { kNormal, kBreak, kContinue };

  // Counts one level of recursion while it lives. The destructor also runs when Errorf throws, so
  // nesting_ stays balanced; a copy would lower it twice, hence the deleted copy operations.
  class Nest {
   public:
    explicit Nest(State& s) : s_(s) { ++s_.nesting_; }
    ~Nest() { --s_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    State& s_;
  };

  // Errors are reported at the node of the latest call. Evaluating an argument moves the position,
  // so a method that wants to blame an outer node must call At again first, as EvalCall does.
  void At(const Node* node) { node_ = node; }

  [[noreturn]] void Errorf(const std::string& message) {
    if (node_ == nullptr) throw ExecFailure{"template: " + name_ + ": " + message};
    const std::string& text = set_.text;
    const size_t pos = std::min(node_->pos, text.size());
    // Starting at pos - 1 leaves out a newline at pos itself, in step with the loop below, which
    // counts newlines before pos. At pos 0 the result is ignored by the next line.
    const size_t newline = text.rfind('\n', pos == 0 ? std::string::npos : pos - 1);
    const size_t column = (newline == std::string::npos || pos == 0) ? pos : pos - newline - 1;
    int line = 1;
    for (size_t i = 0; i < pos; ++i) line += text[i] == '\n';
    throw ExecFailure{"template: " + set_.parse_name + ":" + std::to_string(line) + ":" +
                      std::to_string(column) + ": executing " + Quote(name_) + " at <" +
                      node_->String() + ">: " + message};
  }

  // Charged for each node walked and each range item, so even an empty loop body costs two steps
  // per item: one in WalkRange and one for the body's list. A limit of N lets N steps pass and
  // fails on the next; zero or less turns the check off.
  void Step() {
    if (limits_.max_steps > 0 && ++steps_ > limits_.max_steps) {
      Errorf("exceeded maximum number of steps (" + std::to_string(limits_.max_steps) + ")");
    }
  }

  // The size is added and checked before the sink is called, so a piece that would cross the limit
  // is dropped whole. With a limit of 10 and 8 bytes written, a 5-byte piece makes 13 and fails,
  // and the sink keeps the first 8.
  void Write(std::string_view s) {
    if (s.empty()) return;
    written_ += static_cast<int64_t>(s.size());
    if (limits_.max_output_bytes > 0 && written_ > limits_.max_output_bytes) {
      Errorf("exceeded maximum output size (" + std::to_string(limits_.max_output_bytes) +
             " bytes)");
    }
    if (Status s2 = sink_(s); !s2) throw WriteFailure{s2.error()};
  }

  Flow Walk(const Val& dot, const Node* node);
  Flow WalkIfOrWith(const Val& dot, const BranchNode* node);
  Flow WalkRange(const Val& dot, const BranchNode* node);
  void WalkTemplate(const Val& dot, const TemplateNode* node);
  Val EvalPipeline(const Val& dot, const PipeNode* pipe);
  // args includes the command's first word, so size() > 1 means that real arguments were given.
  // final points to the piped value and is null when nothing was piped; it may point to an invalid
  // Val, which still counts as an argument.
  Val EvalCommand(const Val& dot, const CommandNode* cmd, const Val* final);
  Val EvalFieldNode(const Val& dot, const FieldNode* field, Args args, const Val* final);
  Val EvalChainNode(const Val& dot, const ChainNode* chain, Args args, const Val* final);
  Val EvalVariableNode(const Val& dot, const VariableNode* var, Args args, const Val* final);
  Val EvalFieldChain(const Val& dot, Val receiver, const Node* node,
                     std::span<const std::string> ident, Args args, const Val* final);
  Val EvalField(const std::string& name, const Node* node, Args args, const Val* final,
                const Val& receiver);
  Val EvalFunction(const Val& dot, const IdentifierNode* ident, const Node* cmd, Args args,
                   const Val* final);
  Val EvalCall(const Val& dot, const Builtin& fn, const Node* node, const std::string& name,
               Args args, const Val* final);
  Val EvalArg(const Val& dot, Param param, const NodePtr& n);
  Val ValidateType(const Val& value, Param param);
  Val IdealConstant(const NumberNode* n);
  void NotAFunction(Args args, const Val* final);
  Val VarValue(const std::string& name);
  void SetVar(const std::string& name, const Val& value);
  void PrintValue(const Node* node, const Val& value);

  // The set, sink and limits are held by reference and must outlive the State.
  const Set& set_;
  const Template::Sink& sink_;
  const ExecLimits& limits_;
  std::string name_;
  const Node* node_ = nullptr;
  // A stack with the innermost variable last. Blocks note its size on entry and cut back to it on
  // exit, and lookups search from the end, so an inner variable hides an outer one of the same
  // name.
  std::vector<std::pair<std::string, Val>> vars_;
  int depth_ = 0;
  // Counts open ifs, withs, ranges and pipelines as well as template calls, where depth_ counts
  // template calls alone. WalkTemplate tests both.
  int nesting_ = 0;
  int64_t steps_ = 0;
  int64_t written_ = 0;
};

State::Flow State::Walk(const Val& dot, const Node* node) {
  At(node);
  Step();
  switch (node->type) {
    case NodeType::kAction: {
      const auto* action = static_cast<const ActionNode*>(node);
      const Val value = EvalPipeline(dot, action->pipe.get());
      // A pipeline that declares or assigns variables prints nothing.
      if (action->pipe->decl.empty()) PrintValue(node, value);
      return Flow::kNormal;
    }
    case NodeType::kBreak:
      return Flow::kBreak;
    case NodeType::kContinue:
      return Flow::kContinue;
    case NodeType::kIf:
    case NodeType::kWith:
      return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
    case NodeType::kList:
      // A break or continue ends the list at once and is handed up. Variables declared in the list
      // stay on vars_; the enclosing block or template call removes them.
      for (const NodePtr& n : static_cast<const ListNode*>(node)->nodes) {
        const Flow flow = Walk(dot, n.get());
        if (flow != Flow::kNormal) return flow;
      }
      return Flow::kNormal;
    case NodeType::kRange:
      return WalkRange(dot, static_cast<const BranchNode*>(node));
    case NodeType::kTemplate:
      WalkTemplate(dot, static_cast<const TemplateNode*>(node));
      return Flow::kNormal;
    case NodeType::kText:
      Write(static_cast<const TextNode*>(node)->text);
      return Flow::kNormal;
    default:
      Errorf("unknown node: " + node->String());
  }
}

// The mark is taken before the pipeline runs, so a variable declared there is visible in both
// branches and gone afterwards. The else branch keeps the old dot even for with, which lets an
// else-with look up fields of the outer data.
State::Flow State::WalkIfOrWith(const Val& dot, const BranchNode* node) {
  Nest nest(*this);
  const size_t mark = vars_.size();
  const Val value = EvalPipeline(dot, node->pipe.get());
  Flow flow = Flow::kNormal;
  if (IsTrue(value)) {
    flow = Walk(node->type == NodeType::kWith ? value : dot, node->list.get());
  } else if (node->else_list) {
    flow = Walk(dot, node->else_list.get());
  }
  vars_.resize(mark);
  return flow;
}

// Two marks divide the stack. Loop variables declared by the pipeline lie between outer_mark and
// mark and last for the whole loop; variables declared in the body lie above mark and are cut
// after each item. EvalPipeline first gives the loop variables the whole collection, and the
// lambda then overwrites them item by item.
State::Flow State::WalkRange(const Val& dot, const BranchNode* node) {
  Nest nest(*this);
  At(node);
  const size_t outer_mark = vars_.size();
  const PipeNode& pipe = *node->pipe;
  const Val value = Indirect(EvalPipeline(dot, &pipe));
  const size_t mark = vars_.size();
  // Returns false when the body asked to break.
  auto one = [&](const Val& index, const Val& elem) {
    // The previous item left the position on a node of the body; moving it back makes a step-limit
    // error point at the range's pipeline.
    At(&pipe);
    Step();
    if (!pipe.decl.empty()) {
      if (pipe.is_assign) {
        SetVar(pipe.decl[0]->ident[0], pipe.decl.size() > 1 ? index : elem);
      } else {
        // The stack is exactly mark long when an item starts. After $i, $e := .List it ends with
        // $i, $e, so the last slot takes the element and the one before it the index. A single
        // variable takes the element.
        vars_[vars_.size() - 1].second = elem;
      }
    }
    if (pipe.decl.size() > 1) {
      if (pipe.is_assign) {
        SetVar(pipe.decl[1]->ident[0], elem);
      } else {
        vars_[vars_.size() - 2].second = index;
      }
    }
    const Flow flow = Walk(elem, node->list.get());
    vars_.resize(mark);
    // Continue needs no case of its own: the body's list has already stopped, so the next item can
    // start.
    return flow != Flow::kBreak;
  };
  // Set before the body runs, so a break on the first item still keeps the else branch from
  // running. An invalid value skips the switch and leaves this false, which leads to the else
  // branch.
  bool ran = false;
  if (value.valid) {
    switch (value.v.kind()) {
      case Value::Kind::kList: {
        const Value::List& list = value.v.list();
        for (size_t i = 0; i < list.size(); ++i) {
          ran = true;
          // This break leaves the for loop, and the one after the loop leaves the switch. The true
          // argument marks the element as boxed, which makes EvalField name its type as interface
          // {} in errors.
          if (!one(Val::Of(static_cast<int64_t>(i)), Val::Of(list[i], true))) break;
        }
        break;
      }
      case Value::Kind::kMap:
        for (const auto& [key, item] : value.v.map()) {
          ran = true;
          if (!one(Val::Of(key), Val::Of(item, true))) break;
        }
        break;
      case Value::Kind::kInt: {
        // Tested before the loop, so two variables are refused even for a count of 0. With one
        // variable or none, a count of 0 or less runs no item.
        if (pipe.decl.size() > 1) {
          Errorf("can't use " + Sprint({&value.v, 1}) + " to iterate over more than one variable");
        }
        for (int64_t i = 0; i < value.v.int_value(); ++i) {
          ran = true;
          if (!one(Val::Of(i), Val::Of(i))) break;
        }
        break;
      }
      default:
        Errorf("range can't iterate over " + Sprint({&value.v, 1}));
    }
  }
  Flow flow = Flow::kNormal;
  // The Flow returned can come from the else branch alone. A break in the body has done its work
  // by ending this loop, while a break in the else branch belongs to a range further out.
  if (!ran && node->else_list) flow = Walk(dot, node->else_list.get());
  vars_.resize(outer_mark);
  return flow;
}

void State::WalkTemplate(const Val& dot, const TemplateNode* node) {
  At(node);
  const auto it = set_.trees.find(node->name);
  if (it == set_.trees.end()) Errorf("template " + Quote(node->name) + " not defined");
  // A template that calls itself directly raises both counters by one per call. If it does so from
  // inside an if, each call adds two to nesting_, so after a first call from the top level 500
  // calls run and the next one fails here.
  if (depth_ >= kMaxTemplateDepth || nesting_ >= kMaxNesting) {
    Errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
  }
  Nest nest(*this);
  // Evaluated before the swap below, so the argument sees the caller's variables and an error in
  // it names the caller.
  const Val new_dot = EvalPipeline(dot, node->pipe.get());
  std::vector<std::pair<std::string, Val>> saved_vars = std::move(vars_);
  std::string saved_name = std::move(name_);
  vars_ = {{"$", new_dot}};
  name_ = it->second->name;
  ++depth_;
  // The returned Flow is dropped, so a break or continue cannot reach a range in the caller. The
  // callee sees none of the caller's variables, just "$" bound to its own argument.
  Walk(new_dot, it->second->root.get());
  --depth_;
  vars_ = std::move(saved_vars);
  name_ = std::move(saved_name);
}

// Each command's result becomes the last argument of the next: "a" | print "b" | print "c" gives
// "a", then "ba", then "cba". A null pipe, as in a template call without an argument, gives an
// invalid Val.
Val State::EvalPipeline(const Val& dot, const PipeNode* pipe) {
  if (pipe == nullptr) return Val();
  Nest nest(*this);
  At(pipe);
  Val value;
  bool have = false;
  for (const auto& cmd : pipe->cmds) {
    Val prev = value;
    // The pointer, not the value's validity, tells the command that something was piped in, so a
    // missing value still counts as an argument.
    value = EvalCommand(dot, cmd.get(), have ? &prev : nullptr);
    have = true;
    value = Indirect(value);
  }
  // Variables are set after the last command, so in $x := print $x the right side still reads the
  // older $x.
  for (const auto& var : pipe->decl) {
    if (pipe->is_assign) {
      SetVar(var->ident[0], value);
    } else {
      vars_.push_back({var->ident[0], value});
    }
  }
  return value;
}

// Fields, chains, functions and variables receive the arguments and check them on their own. A
// parenthesised pipeline and the literals refuse them through NotAFunction. cmd->args must not be
// empty.
Val State::EvalCommand(const Val& dot, const CommandNode* cmd, const Val* final) {
  const Node* first = cmd->args[0].get();
  const Args args(cmd->args);
  switch (first->type) {
    case NodeType::kField:
      return EvalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
    case NodeType::kChain:
      return EvalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
    case NodeType::kPipe:
      NotAFunction(args, final);
      return EvalPipeline(dot, static_cast<const PipeNode*>(first));
    case NodeType::kVariable:
      return EvalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
    default:
      break;
  }
  At(first);
  NotAFunction(args, final);
  switch (first->type) {
    case NodeType::kBool:
      return Val::Of(static_cast<const BoolNode*>(first)->value);
    case NodeType::kDot:
      return dot;
    case NodeType::kNil:
      Errorf("nil is not a command");
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(first));
    case NodeType::kString:
      return Val::Of(static_cast<const StringNode*>(first)->text);
    default:
      Errorf("can't evaluate command " + Quote(first->String()));
  }
}

void State::NotAFunction(Args args, const Val* final) {
  // args[0] is the word itself. EvalArg may lead here with empty args, but then final is null too,
  // so the message is not built.
  if (args.size() > 1 || final != nullptr) {
    Errorf("can't give argument to non-function " + args[0]->String());
  }
}

Val State::EvalFieldNode(const Val& dot, const FieldNode* field, Args args, const Val* final) {
  At(field);
  return EvalFieldChain(dot, dot, field, field->ident, args, final);
}

Val State::EvalChainNode(const Val& dot, const ChainNode* chain, Args args, const Val* final) {
  At(chain);
  if (chain->node->type == NodeType::kNil) {
    Errorf("indirection through explicit nil in " + chain->String());
  }
  // For (index .Nested "Inner").Leaf, the parenthesised part is evaluated first and Leaf is then
  // looked up in its result.
  const Val pipe = EvalArg(dot, Param::kUntyped, chain->node);
  return EvalFieldChain(dot, pipe, chain, chain->field, args, final);
}

Val State::EvalVariableNode(const Val& dot, const VariableNode* var, Args args, const Val* final) {
  At(var);
  Val value = VarValue(var->ident[0]);
  if (var->ident.size() == 1) {
    NotAFunction(args, final);
    return value;
  }
  return EvalFieldChain(dot, value, var, std::span<const std::string>(var->ident).subspan(1), args,
                        final);
}

// Just the last field receives args and final; those before it are plain lookups. ident must hold
// at least one name.
Val State::EvalFieldChain(const Val& /*dot*/, Val receiver, const Node* node,
                          std::span<const std::string> ident, Args args, const Val* final) {
  for (size_t i = 0; i + 1 < ident.size(); ++i) {
    receiver = EvalField(ident[i], node, {}, nullptr, receiver);
  }
  return EvalField(ident.back(), node, args, final, receiver);
}

// An invalid receiver gives an invalid result, so a chain of fields below a missing key yields no
// value. A missing map key does the same, but an unknown record field or a present nil receiver is
// an error.
Val State::EvalField(const std::string& name, const Node* /*node*/, Args args, const Val* final,
                     const Val& receiver) {
  if (!receiver.valid) return Val();
  const std::string type = receiver.boxed ? "interface {}" : TypeName(receiver.v);
  const bool has_args = args.size() > 1 || final != nullptr;
  switch (receiver.v.kind()) {
    case Value::Kind::kNil:
      Errorf("nil pointer evaluating " + type + "." + name);
    case Value::Kind::kRecord:
      if (const Value* field = receiver.v.record().Find(name)) {
        if (has_args) Errorf(name + " has arguments but cannot be invoked as function");
        return Val::Of(*field, field->is_nil());
      }
      break;
    case Value::Kind::kMap: {
      if (has_args) Errorf(name + " is not a method but has arguments");
      const auto& map = receiver.v.map();
      const auto it = map.find(name);
      if (it == map.end()) return Val();
      return Val::Of(it->second, true);
    }
    default:
      break;
  }
  Errorf("can't evaluate field " + name + " in type " + type);
}

Val State::EvalFunction(const Val& dot, const IdentifierNode* ident, const Node* cmd, Args args,
                        const Val* final) {
  At(ident);
  const Builtin* fn = FindBuiltin(ident->ident);
  if (fn == nullptr) Errorf(Quote(ident->ident) + " is not a defined function");
  return EvalCall(dot, *fn, cmd, ident->ident, args, final);
}

Val State::EvalCall(const Val& dot, const Builtin& fn, const Node* node, const std::string& name,
                    Args args, const Val* final) {
  // num_in counts the piped value too, so 1 | lt 2 3 has three inputs and is refused. Until an
  // argument is evaluated the position is still the function's name, and that is what arity errors
  // show.
  if (!args.empty()) args = args.subspan(1);  // the function's own name
  const size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  const auto num_fixed = static_cast<size_t>(fn.num_fixed);
  if (fn.variadic) {
    if (num_in < num_fixed) {
      Errorf("wrong number of args for " + name + ": want at least " + std::to_string(num_fixed) +
             " got " + std::to_string(args.size()));
    }
  } else if (num_in != num_fixed) {
    Errorf("wrong number of args for " + name + ": want " + std::to_string(num_fixed) + " got " +
           std::to_string(num_in));
  }
  if (name == "and" || name == "or") {
    // Short-circuit: the first false (and) or true (or) argument, else the last.
    Val v;
    for (const NodePtr& arg : args) {
      v = EvalArg(dot, Param::kValue, arg);
      // One test serves both functions: and returns on a false value, or on a true one. For and 1
      // 0 2, the 1 is passed over and 0 is returned without evaluating 2.
      if (IsTrue(v) == (name == "or")) return v;
    }
    if (final != nullptr) v = ValidateType(*final, Param::kValue);
    return v;
  }
  std::vector<Val> argv;
  size_t i = 0;
  for (; i < num_fixed && i < args.size(); ++i) argv.push_back(EvalArg(dot, fn.fixed[i], args[i]));
  if (fn.variadic) {
    for (; i < args.size(); ++i) argv.push_back(EvalArg(dot, fn.variadic_param, args[i]));
  }
  if (final != nullptr) {
    Param param = fn.variadic ? fn.variadic_param : fn.fixed[num_fixed - 1];
    // A piped value may fill a fixed slot. With one fixed parameter, a lone piped value has num_in
    // - 1 = 0 < 1 and takes fixed[0]; after one written argument it is 1 < 1, and the variadic
    // type stays.
    if (fn.variadic && num_in - 1 < num_fixed) param = fn.fixed[num_in - 1];
    argv.push_back(ValidateType(*final, param));
  }
  if (name == "call") {
    // No value is callable: name what was given in place of a function.
    const Val callee = Indirect(argv[0]);
    At(node);
    if (!callee.valid) Errorf("error calling call: call of nil");
    const std::string callee_name = args.empty() ? std::string() : args[0]->String();
    Errorf("error calling call: non-function " + callee_name + " of type " + TypeName(callee.v));
  }
  Result<Val> result = fn.call(argv);
  if (!result.ok()) {
    // Evaluating the arguments moved the position; this puts the blame back on the whole command.
    At(node);
    Errorf("error calling " + name + ": " + result.error().message());
  }
  return std::move(result).value();
}

// The first switch evaluates nodes whose type is known after evaluation and hands the result to
// ValidateType. The literals after it are checked by their node type instead.
Val State::EvalArg(const Val& dot, Param param, const NodePtr& n) {
  At(n.get());
  switch (n->type) {
    case NodeType::kDot:
      return ValidateType(dot, param);
    case NodeType::kNil:
      if (param == Param::kString) Errorf("cannot assign nil to string");
      if (param == Param::kAny) return Val::Of(Value(), true);
      return Val();
    case NodeType::kField:
      return ValidateType(
          EvalFieldNode(dot, static_cast<const FieldNode*>(n.get()), Args(&n, 1), nullptr), param);
    case NodeType::kVariable:
      return ValidateType(
          EvalVariableNode(dot, static_cast<const VariableNode*>(n.get()), {}, nullptr), param);
    case NodeType::kPipe:
      return ValidateType(EvalPipeline(dot, static_cast<const PipeNode*>(n.get())), param);
    case NodeType::kIdentifier: {
      const auto* ident = static_cast<const IdentifierNode*>(n.get());
      return ValidateType(EvalFunction(dot, ident, ident, {}, nullptr), param);
    }
    case NodeType::kChain:
      return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n.get()), {}, nullptr),
                          param);
    default:
      break;
  }
  if (param == Param::kString) {
    if (n->type == NodeType::kString) return Val::Of(static_cast<const StringNode*>(n.get())->text);
    Errorf("expected string; found " + n->String());
  }
  switch (n->type) {
    case NodeType::kBool:
      return Val::Of(static_cast<const BoolNode*>(n.get())->value);
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(n.get()));
    case NodeType::kString:
      return Val::Of(static_cast<const StringNode*>(n.get())->text);
    default:
      Errorf("can't handle assignment of " + n->String() + " to empty interface argument");
  }
}

// Fits a value to a parameter. A missing value is an error for kString, turns into a present nil
// for kAny and stays invalid for the others. The position is left alone, so an error shows the
// node evaluated last.
Val State::ValidateType(const Val& value, Param param) {
  if (!value.valid) {
    switch (param) {
      case Param::kString:
        Errorf("invalid value; expected string");
      case Param::kAny:
        return Val::Of(Value(), true);
      default:
        return Val();
    }
  }
  if (param != Param::kString) return value;
  if (value.v.kind() == Value::Kind::kString) return Val::Of(value.v);
  Errorf("wrong type for value; expected string; got " +
         (value.v.is_nil() ? std::string("interface {}") : TypeName(value.v)));
}

Val State::IdealConstant(const NumberNode* n) {
  At(n);
  const std::string& text = n->text;
  const bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                       text.find_first_of("pP") == std::string::npos;
  const bool rune_int = !text.empty() && text[0] == '\'';
  // The spelling picks the type: 1e3 becomes a float though its value is whole. Hex integers and
  // quoted characters are excluded because their text may contain the same letters: 0x1E is 30 and
  // 'e' is 101. A p in a hex number marks an exponent, so it counts as a float.
  if (n->is_float && !hex_int && !rune_int && text.find_first_of(".eEpP") != std::string::npos) {
    return Val::Of(n->float_value);
  }
  if (n->is_int) return Val::Of(n->int_value);
  if (n->is_uint) Errorf(text + " overflows int");
  return Val();
}

Val State::VarValue(const std::string& name) {
  // The test compares i before lowering it, so an empty stack ends the loop and the unsigned index
  // does not wrap inside the body.
  for (size_t i = vars_.size(); i-- > 0;) {
    if (vars_[i].first == name) return vars_[i].second;
  }
  Errorf("undefined variable: " + name);
}

void State::SetVar(const std::string& name, const Val& value) {
  for (size_t i = vars_.size(); i-- > 0;) {
    if (vars_[i].first == name) {
      // Overwrites the nearest variable in place, so an assignment inside a block outlasts that
      // block, unlike a declaration.
      vars_[i].second = value;
      return;
    }
  }
  Errorf("undefined variable: " + name);
}

void State::PrintValue(const Node* node, const Val& value) {
  At(node);
  // A missing value and a nil print alike at the top level; a nil inside a list goes through
  // Sprint as part of the list.
  if (!value.valid || value.v.is_nil()) {
    Write("<no value>");
    return;
  }
  Write(Sprint({&value.v, 1}));
}

}  // namespace

// Turns the two failure types into a Status. Output that reached the sink before a failure is not
// taken back.
Status ExecuteSet(const Set& set, std::string_view name, const Value& data,
                  const Template::Sink& sink, const ExecLimits& limits) {
  const auto it = set.trees.find(name);
  if (it == set.trees.end()) {
    return Error("template: " + std::string(name) + ": " + Quote(name) +
                 " is an incomplete or empty template");
  }
  State state(set, sink, limits);
  try {
    state.Run(*it->second, data);
  } catch (const ExecFailure& e) {
    return Error(e.message);
  } catch (const WriteFailure& e) {
    return e.error;
  }
  return Ok();
}

}  // namespace platform::tmpl::internal
