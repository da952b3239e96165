/*
 * Holds the command tree and runs one command line against it. Execute checks the tree for build
 * mistakes, lets Parser::Find walk the leading words down to a command, and has Parser::Parse
 * store the option values in that command's Option records. Then come help, the nearest hook, the
 * checks for required options and paths, and last the handler, which reads the values back by
 * name. The values live in the tree itself and lists grow with each use, so a second Execute on
 * the same tree would start from the first one's values.
 */
#include "cmd/cli/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "core/base/strings.hpp"
#include "core/platform/path.hpp"

namespace mivra::cmd::cli {
namespace {

// Returned by reference when a lookup finds no option. They last as long as the program, so the
// caller never holds a reference to a dead temporary.
const std::string kEmpty;
const std::vector<std::string> kEmptyList;

// Accepts just these spellings: "yes", "tRue" and the empty value of "--json=" are errors.
Result<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return Error("expected true or false");
}

std::string Display(const Option& o) {
  return o.shorthand ? fmt::format("-{}, --{}", o.shorthand, o.name) : fmt::format("--{}", o.name);
}

// Levenshtein distance, ignoring letter case.
size_t Distance(std::string a, std::string b) {
  a = core::base::ToLower(a);
  b = core::base::ToLower(b);
  // Two rows are enough, as a cell needs only the row above and the cell to its left. prev[j]
  // starts as j, the cost of building the first j letters of b from nothing.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of deleting a letter, inserting one, or replacing one (free when equal).
      // "biuld" against "build" costs 2, two replacements, as a swap of neighbours is not a step
      // of its own.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev. With an empty a the loop never ran, and this is
  // b.size().
  return prev[b.size()];
}

std::string Suggestions(const Command& cmd, const std::string& typed) {
  std::vector<std::string> found;
  for (const Command* c : cmd.AvailableSubCommands()) {
    const bool close = Distance(typed, c->Name()) <= 2;
    // Catches a shortened name that distance would miss: "gen" is 8 edits from "gen-variant" but
    // begins it. An empty word would begin every name, so it is left out.
    const bool prefix = c->Name().rfind(core::base::ToLower(typed), 0) == 0 && !typed.empty();
    if (close || prefix) found.push_back(c->Name());
  }
  if (found.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& f : found) out += "\t" + f + "\n";
  return out;
}

// An error message as printed. Messages carry text from outside (a
// service's answer, a file's content or name), which may hold control
// characters: escaped, they cannot change the terminal. Line feeds that end
// the message stay as they are.
std::string Printable(const std::string& message) {
  size_t end = message.size();
  while (end > 0 && message[end - 1] == '\n') --end;
  return core::base::EscapeControl(std::string_view(message).substr(0, end)) + message.substr(end);
}

}  // namespace

// ---------------------------------------------------------------------------
// Command

Option& Command::Add(Option option, bool persistent) {
  // Options are held by pointer so that the returned reference stays valid when later options make
  // the list grow.
  auto& list = persistent ? persistent_ : local_;
  list.push_back(std::make_unique<Option>(std::move(option)));
  return *list.back();
}

Option& Command::AddPath(std::string name, char shorthand, std::string help) {
  Option& o = AddText(std::move(name), shorthand, std::move(help));
  // Marks the text for Execute's path check, which runs only on values that were given.
  o.path = true;
  return o;
}

Option& Command::AddText(std::string name, char shorthand, std::string help,
                         std::string default_value) {
  Option o;
  o.name = std::move(name);
  o.shorthand = shorthand;
  o.kind = OptionKind::Text;
  o.help = std::move(help);
  // Copied here and moved on the next line; the other way round would lose the default. The
  // changed mark stays off, so a default does not satisfy a required option.
  o.default_value = default_value;
  o.text = std::move(default_value);
  return Add(std::move(o), false);
}

Option& Command::AddList(std::string name, char shorthand, std::string help) {
  Option o;
  o.name = std::move(name);
  o.shorthand = shorthand;
  o.kind = OptionKind::List;
  o.help = std::move(help);
  return Add(std::move(o), false);
}

Option& Command::AddSwitch(std::string name, char shorthand, std::string help) {
  Option o;
  o.name = std::move(name);
  o.shorthand = shorthand;
  o.kind = OptionKind::Switch;
  o.help = std::move(help);
  return Add(std::move(o), false);
}

Option& Command::AddPersistentText(std::string name, char shorthand, std::string help,
                                   std::string* bound) {
  Option o;
  o.name = std::move(name);
  o.shorthand = shorthand;
  o.kind = OptionKind::Text;
  o.help = std::move(help);
  // Parser::Set writes the value here as well as into the option, so a non-null target must live
  // until parsing is done. It is written only when the option is given.
  o.bound_text = bound;
  return Add(std::move(o), true);
}

// Looks at this command's own options, not at those inherited from a parent. Execute likewise
// checks only the options of the command it runs.
void Command::MarkRequired(const std::string& name) {
  bool found = false;
  for (auto* list : {&local_, &persistent_}) {
    for (auto& o : *list) {
      if (o->name != name) continue;
      o->required = true;
      found = true;
    }
  }
  // A mistake in building the tree is kept for CheckTree, as this method has no way to return an
  // error.
  if (!found) unknown_required_.push_back(name);
}

Status CheckTree(const Command& root) {
  std::vector<std::string> faults;
  // A std::function, because the lambda has to call itself for the children. Faults are gathered
  // over the whole tree, so one run names them all.
  const std::function<void(const Command&)> visit = [&](const Command& cmd) {
    for (const auto& name : cmd.unknown_required_) {
      faults.push_back(fmt::format("{} marks {} as required but has no such option",
                                   core::base::Quote(cmd.CommandPath()), core::base::Quote(name)));
    }
    for (const auto& child : cmd.children()) visit(*child);
  };
  visit(root);
  if (faults.empty()) return Ok();
  return Errorf("the command tree is built wrong: {}", core::base::Join(faults, "; "));
}

void Command::MarkRequiredUnless(const std::string& name, const std::string& alternative) {
  bool found = false;
  bool alternative_found = false;
  // One pass looks for both names, so the order in which they were declared does not matter. Only
  // non-persistent options are searched.
  for (auto& o : local_) {
    alternative_found = alternative_found || o->name == alternative;
    if (o->name != name) continue;
    o->required = true;
    o->required_unless = alternative;
    found = true;
  }
  if (!found) unknown_required_.push_back(name);
  if (!alternative_found) unknown_required_.push_back(alternative);
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // A plain pointer to the parent: a command that has children must stay at its address, or their
  // paths and inherited options would be read through a dead pointer.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// The name is the first word of the usage text: "setup --distro <value> [flags]" gives "setup".
std::string Command::Name() const {
  const size_t sp = use_.find(' ');
  return sp == std::string::npos ? use_ : use_.substr(0, sp);
}

// Goes up to the root and joins the names on the way back, as in "mivra android build".
std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  if (no_flags_in_use_line) return line;
  // Every command has at least its help switch.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::FindChild(const std::string& name) const {
  // A nameless record (the root's hidden help record) is never named.
  if (name.empty()) return nullptr;
  // The match is exact and minds letter case. Hidden commands are found too: hiding takes a
  // command out of listings, not out of use.
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// Together with HasAvailableSubCommands this goes down the tree, so a group with no handler whose
// children are all hidden is left out as well.
bool Command::IsAvailable() const {
  if (hidden) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

std::vector<const Command*> Command::AvailableSubCommands() const {
  std::vector<const Command*> out;
  for (const auto& c : children_) {
    if (c->IsAvailable()) out.push_back(c.get());
  }
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

void Command::EnsureHelpOption() {
  // Made once and then kept, since callers hold pointers to it and its parsed state must survive
  // further lookups.
  if (help_option_) return;
  help_option_ = std::make_unique<Option>();
  help_option_->name = "help";
  help_option_->shorthand = 'h';
  help_option_->kind = OptionKind::Switch;
  help_option_->help = "help for " + Name();
}

std::vector<Option*> Command::LocalOptions() {
  EnsureHelpOption();
  std::vector<Option*> out;
  for (auto& o : local_) out.push_back(o.get());
  for (auto& o : persistent_) out.push_back(o.get());
  out.push_back(help_option_.get());
  // Sorting by name also fixes the order in which missing required options are reported.
  std::sort(out.begin(), out.end(), [](Option* a, Option* b) { return a->name < b->name; });
  return out;
}

std::vector<Option*> Command::InheritedOptions() {
  std::vector<Option*> out;
  // Only persistent options pass down; a parent's local options are unknown to its children.
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (auto& o : p->persistent_) out.push_back(o.get());
  }
  std::sort(out.begin(), out.end(), [](Option* a, Option* b) { return a->name < b->name; });
  return out;
}

// The command's own options are searched first, so one of the same name hides that of a parent.
Option* Command::LookupOption(const std::string& long_name) {
  for (Option* o : LocalOptions()) {
    if (o->name == long_name) return o;
  }
  for (Option* o : InheritedOptions()) {
    if (o->name == long_name) return o;
  }
  return nullptr;
}

Option* Command::LookupShorthand(char shorthand) {
  for (Option* o : LocalOptions()) {
    if (o->shorthand == shorthand) return o;
  }
  for (Option* o : InheritedOptions()) {
    if (o->shorthand == shorthand) return o;
  }
  return nullptr;
}

const std::string& Command::GetText(const std::string& name) const {
  // The lookup may create the help option, so it is not const. An unknown name gives the same
  // empty text as an option not given, so a misspelt name in a handler raises no error.
  auto* self = const_cast<Command*>(this);
  const Option* o = self->LookupOption(name);
  return o ? o->text : kEmpty;
}

const std::vector<std::string>& Command::GetList(const std::string& name) const {
  auto* self = const_cast<Command*>(this);
  const Option* o = self->LookupOption(name);
  return o ? o->list : kEmptyList;
}

bool Command::GetSwitch(const std::string& name) const {
  auto* self = const_cast<Command*>(this);
  const Option* o = self->LookupOption(name);
  return o && o->on;
}

// True once a value was stored, even an empty one or one equal to the default, which GetText alone
// cannot tell apart.
bool Command::Changed(const std::string& name) const {
  auto* self = const_cast<Command*>(this);
  const Option* o = self->LookupOption(name);
  return o && o->changed;
}

HelpLayout Command::EffectiveLayout() const {
  // The nearest command with a layout of its own decides; Inherit passes the question to the
  // parent.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_layout != HelpLayout::Inherit) return c->help_layout;
  }
  return HelpLayout::Default;
}

// ---------------------------------------------------------------------------
// List values

Result<std::vector<std::string>> SplitListValue(const std::string& value) {
  std::vector<std::string> out;
  // An empty value is a list of no items, not a list with one empty item.
  if (value.empty()) return out;
  std::string field;
  size_t i = 0;
  // One field per turn. The value a,"b,c", gives "a", "b,c" and "": after a final comma the loop
  // runs once more at the end of the text and adds an empty field.
  while (true) {
    field.clear();
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (true) {
        if (i >= value.size()) return Errorf("extraneous or missing \" in quoted-field");
        if (value[i] == '"') {
          // Inside quotes, two quotes stand for one and the field goes on; a single one closes it.
          if (i + 1 < value.size() && value[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(value[i++]);
      }
      // After the closing quote only a comma or the end may follow, so "a"b is refused.
      if (i < value.size() && value[i] != ',')
        return Errorf("extraneous or missing \" in quoted-field");
    } else {
      while (i < value.size() && value[i] != ',') {
        if (value[i] == '"') return Errorf("bare \" in non-quoted-field");
        field.push_back(value[i++]);
      }
    }
    out.push_back(field);
    if (i >= value.size()) break;
    ++i;  // the comma
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

class Parser {
 public:
  // Finds the command named by the leading non-option words. Options are
  // skipped; an option of unknown kind written without "=" takes the next word.
  // `unmatched` receives the first command word that names no subcommand.
  static Command* Find(Command& root, const std::vector<std::string>& args,
                       std::vector<std::string>& rest, std::optional<std::string>& unmatched) {
    Command* cmd = &root;
    std::vector<std::string> remaining = args;
    while (true) {
      std::optional<size_t> word_at;
      // Starts from the first remaining word after each step down, because options passed over
      // earlier may be known to the new command with another kind.
      for (size_t i = 0; i < remaining.size(); ++i) {
        const std::string& a = remaining[i];
        // Nothing after "--" can name a command.
        if (a == "--") break;
        if (a.size() > 1 && a[0] == '-') {
          // The kind is looked up in the command found so far. Skipping the value keeps it from
          // being taken for a subcommand.
          if (a.find('=') == std::string::npos && TakesValue(*cmd, a)) ++i;
          continue;
        }
        word_at = i;
        break;
      }
      if (!word_at) break;
      Command* child = cmd->FindChild(remaining[*word_at]);
      if (!child) {
        unmatched = remaining[*word_at];
        break;
      }
      // Takes out the command word alone; options written before it stay for Parse. From "android
      // build --distros norvex" the rest is "--distros norvex".
      remaining.erase(remaining.begin() + static_cast<long>(*word_at));
      cmd = child;
    }
    rest = std::move(remaining);
    return cmd;
  }

  // Parses the options of `cmd` out of `args`; positional words are returned.
  static Result<std::vector<std::string>> Parse(Command& cmd,
                                                const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      // An empty word and a lone "-" are positional, not options.
      if (a.size() < 2 || a[0] != '-') {
        positional.push_back(a);
        continue;
      }
      if (a[1] == '-') {
        // The first "=" splits name from value, so "--distros=a=b" has it at 9, a name of 9 - 2 =
        // 7 letters and the value "a=b".
        const size_t eq = a.find('=');
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        Option* o = cmd.LookupOption(name);
        if (!o) return Errorf("unknown flag: --{}", name);
        if (eq != std::string::npos) {
          TRY(Set(*o, a.substr(eq + 1)));
        } else if (o->kind == OptionKind::Switch) {
          // A switch never takes the next word: turning one off needs "--json=false".
          TRY(Set(*o, "true"));
        } else if (i + 1 < args.size()) {
          TRY(Set(*o, args[++i]));
        } else {
          return Errorf("flag needs an argument: --{}", name);
        }
        continue;
      }
      // One or more shorthands: "-d", "-pdev", "-p dev", "-p=dev".
      for (size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        Option* o = cmd.LookupShorthand(c);
        if (!o) return Errorf("unknown shorthand flag: '{}' in {}", c, a);
        if (k + 1 < a.size() && a[k + 1] == '=') {
          TRY(Set(*o, a.substr(k + 2)));
          break;
        }
        if (o->kind == OptionKind::Switch) {
          TRY(Set(*o, "true"));
          continue;
        }
        if (k + 1 < a.size()) {
          TRY(Set(*o, a.substr(k + 1)));
        } else if (i + 1 < args.size()) {
          TRY(Set(*o, args[++i]));
        } else {
          return Errorf("flag needs an argument: '{}' in {}", c, a);
        }
        break;
      }
    }
    return positional;
  }

 private:
  static bool TakesValue(Command& cmd, const std::string& arg) {
    if (arg.rfind("--", 0) == 0) {
      Option* o = cmd.LookupOption(arg.substr(2));
      // An unknown option is assumed to take a value here; whether it exists is settled in Parse,
      // against the final command.
      return !o || o->kind != OptionKind::Switch;
    }
    if (arg.size() == 2) {
      Option* o = cmd.LookupShorthand(arg[1]);
      return !o || o->kind != OptionKind::Switch;
    }
    return false;
  }

  static Status Set(Option& o, const std::string& value) {
    switch (o.kind) {
      case OptionKind::Text:
        o.text = value;
        if (o.bound_text) *o.bound_text = value;
        break;
      case OptionKind::List: {
        auto items = SplitListValue(value);
        if (!items) {
          return Errorf("invalid argument {} for {} flag: {}", core::base::Quote(value), Quote(o),
                        items.error());
        }
        // Repeats add up: "--distros a --distros b,c" gives three items. A text option keeps the
        // last value instead.
        o.list.insert(o.list.end(), items->begin(), items->end());
        break;
      }
      case OptionKind::Switch: {
        auto on = ParseBool(value);
        if (!on) {
          return Errorf("invalid argument {} for {} flag: {}", core::base::Quote(value), Quote(o),
                        on.error());
        }
        o.on = *on;
        break;
      }
    }
    // Reached only when the value was accepted.
    o.changed = true;
    return Ok();
  }

  static std::string Quote(const Option& o) { return "\"" + Display(o) + "\""; }
};

// ---------------------------------------------------------------------------
// Execute

int Execute(Command& root, const std::vector<std::string>& args,
            const core::platform::Streams& streams, const std::function<void()>& before_work) {
  core::platform::TextStream& out = streams.Out();
  core::platform::TextStream& err = streams.Err();
  // A tree built with a mistake would let a run go on with what it was
  // meant to refuse (a required option left out): it runs nothing.
  if (auto built = CheckTree(root); !built) {
    err.Print("Error: {}\n", built.error().Message());
    return 1;
  }

  // Only as the first word, and ahead of parsing, since a line still being typed may have
  // unfinished options.
  if (!args.empty() && args[0] == "__complete") {
    out.Write(Complete(root, std::vector<std::string>(args.begin() + 1, args.end())));
    return 0;
  }

  std::vector<std::string> rest;
  std::optional<std::string> unmatched;
  // A word left unmatched is no error yet: a runnable command may take it as a positional
  // argument.
  Command* cmd = Parser::Find(root, args, rest, unmatched);

  // A word under the root or a group that names none of its commands: a
  // mistyped command must not fall back to the group's help and success.
  if (unmatched && !cmd->Runnable() && !cmd->children().empty()) {
    err.Print("Error: unknown command {} for {}{}\nRun '{} --help' for usage.\n",
              core::base::Quote(*unmatched), core::base::Quote(cmd->CommandPath()),
              Suggestions(*cmd, *unmatched), cmd->CommandPath());
    return 1;
  }

  auto fail_with_usage = [&](const Error& e) {
    // Flushes the output first, so that text written before the failure is not shown after the
    // error.
    out.Flush();
    err.Print("Error: {}\n{}\n", Printable(e.Message()), cmd->UsageText());
    return 1;
  };

  auto parsed = Parser::Parse(*cmd, rest);
  if (!parsed) return fail_with_usage(parsed.error());
  const std::vector<std::string>& positional = *parsed;

  // Comes before the hooks and the required check, so help works without a token or a required
  // option.
  if (cmd->GetSwitch("help") || !cmd->Runnable()) {
    out.Write(cmd->HelpText());
    return 0;
  }

  // Words a command does not take are refused before anything runs: an
  // ignored word (a distro named without --distros, say) would silently
  // change what the run does.
  if (!positional.empty() && !cmd->takes_words) {
    return fail_with_usage(Errorf("unexpected argument {} for {}", core::base::Quote(positional[0]),
                                  core::base::Quote(cmd->CommandPath())));
  }

  // For failures where the usage text would not help: a hook, a path value or the handler.
  auto fail = [&](const Error& e) {
    out.Flush();
    err.Print("Error: {}\n", Printable(e.Message()));
    return 1;
  };

  if (before_work && !cmd->prints_only) before_work();
  // The hook may belong to a parent but receives the command being run. One that is set but holds
  // no function still ends the walk.
  for (Command* c = cmd; c != nullptr; c = c->parent()) {
    if (!c->persistent_pre_run) continue;
    if (*c->persistent_pre_run) {
      if (auto st = (*c->persistent_pre_run)(*cmd); !st) return fail(st.error());
    }
    break;  // only the nearest hook runs
  }

  std::vector<std::string> missing;
  for (Option* o : cmd->LocalOptions()) {
    // After the hook, which may fill options in. For gen-variant with --variants-file given,
    // "variant" is required and unset but excused by required_unless.
    if (o->required && !o->changed &&
        (o->required_unless.empty() || !cmd->Changed(o->required_unless))) {
      missing.push_back(o->name);
    }
  }
  if (!missing.empty()) {
    return fail_with_usage(
        Errorf("required flag(s) \"{}\" not set", core::base::Join(missing, "\", \"")));
  }

  for (Option* o : cmd->LocalOptions()) {
    if (!o->path || !o->changed) continue;
    if (auto st = core::platform::CheckPathText(o->text); !st) {
      // The value as it arrived: quoting it would double its backslashes.
      return fail(Errorf("invalid path for \"{}\" flag: {}: {}", Display(*o), o->text, st.error()));
    }
  }

  if (auto st = cmd->handler(*cmd, positional); !st) return fail(st.error());
  return 0;
}

}  // namespace mivra::cmd::cli
