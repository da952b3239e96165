// Shell completion: the "completion" command prints a script for bash, zsh,
// fish or PowerShell; the scripts call the hidden "__complete" command back
// with the words typed so far, so the candidates always match this binary.
#include <fmt/format.h>

#include "cmd/cli/command.hpp"
#include "core/base/strings.hpp"

namespace mivra::cmd::cli {
namespace {

// Tells Complete whether the word after `word` is that option's value. "--profile" is looked up as
// "profile" and "-p" as 'p'. A word with '=' already holds its value, and a longer single-dash
// word such as "-pdev" is not looked up at all, so both give false, as does an option that cannot
// be found.
bool TakesValue(Command& cmd, const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  Option* o = word[1] == '-' ? cmd.LookupOption(word.substr(2))
                             : (word.size() == 2 ? cmd.LookupShorthand(word[1]) : nullptr);
  return o && o->kind != OptionKind::Switch;
}

// Candidates are sent back one per line, so help text with line breaks, such as that of --profile,
// has to be cut here. Without a break, find gives npos and the whole text is kept.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Literal braces are doubled because fmt reads single ones as fields. The script sends the words
// from the first after the program name up to the cursor: for "mivra ios in", COMP_CWORD is 2 and
// "ios" and "in" are sent. The candidates are not filtered again, since Complete has already
// matched them against the typed prefix. With none left and no "files" directive, compopt switches
// off the file name fallback that `complete -o default` set up.
std::string BashScript(const std::string& name, bool descriptions) {
  (void)descriptions;  // bash shows names only
  return fmt::format(
      R"(# bash completion for {0}                                  -*- shell-script -*-
# Load it in the current shell:  source <({0} completion bash)

__{0}_complete()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local out
    out=$("${{COMP_WORDS[0]}}" __complete "${{COMP_WORDS[@]:1:$COMP_CWORD}}" 2>/dev/null) || return
    local line directive="" candidates=()
    while IFS= read -r line; do
        if [[ "$line" == :* ]]; then
            directive="${{line#:}}"
        elif [[ -n "$line" ]]; then
            candidates+=("${{line%%$'\t'*}}")
        fi
    done <<< "$out"
    COMPREPLY=()
    if ((${{#candidates[@]}})); then
        COMPREPLY=("${{candidates[@]}}")
    elif [[ "$directive" != files ]]; then
        compopt +o default 2>/dev/null
    fi
}}

complete -o default -F __{0}_complete {0}
)",
      name);
}

// Field {1} becomes 1 or 0 and decides whether descriptions are kept. Colons inside a candidate
// are escaped because _describe splits name from description at a colon. The closing test serves
// both ways of loading: run from $fpath, the file is itself the body of the completion function
// and has to call it, while a sourced file registers it with compdef.
std::string ZshScript(const std::string& name, bool descriptions) {
  return fmt::format(R"(#compdef {0}
# zsh completion for {0}
# Load it in the current shell:  source <({0} completion zsh)
# or save it as "_{0}" in a folder of your $fpath.

_{0}()
{{
    local out line directive
    local -a candidates
    out=$("${{words[1]}}" __complete "${{(@)words[2,$CURRENT]}}" 2>/dev/null) || return 1
    for line in "${{(@f)out}}"; do
        if [[ $line == :* ]]; then
            directive=${{line#:}}
            continue
        fi
        [[ -z $line ]] && continue
        local cand=${{line%%$'\t'*}}
        local desc=""
        [[ $line == *$'\t'* ]] && desc=${{line#*$'\t'}}
        cand=${{cand//:/\\:}}
        if [[ {1} == 1 && -n $desc ]]; then
            candidates+=("$cand:$desc")
        else
            candidates+=("$cand")
        fi
    done
    if (( ${{#candidates}} )); then
        _describe -t commands '{0}' candidates
    elif [[ $directive == files ]]; then
        _files
    fi
}}

if [ "$funcstack[1]" = "_{0}" ]; then
    _{0} "$@"
else
    compdef _{0} {0}
fi
)",
                     name, descriptions ? 1 : 0);
}

// The script relies on Complete sending its directive last: `found` is settled by the time
// ":files" is read, so paths are offered only when there was no candidate. The -f on the last line
// turns off fish's own file completion, which is why the script asks for paths itself.
std::string FishScript(const std::string& name, bool descriptions) {
  return fmt::format(R"(# fish completion for {0}
# Load it in the current shell:  {0} completion fish | source

function __{0}_complete
    set -l tokens (commandline -opc) (commandline -ct)
    set -e tokens[1]
    set -l out ({0} __complete $tokens 2>/dev/null)
    set -l found 0
    for line in $out
        if string match -q -- ':*' $line
            if test $found -eq 0; and test "$line" = ':files'
                __fish_complete_path (commandline -ct)
            end
            continue
        end
        test -z "$line"; and continue
        set found 1
        if test {1} -eq 1
            echo $line
        else
            string split -f1 \t -- $line
        end
    end
end

complete -c {0} -f -a '(__{0}_complete)'
)",
                     name, descriptions ? 1 : 0);
}

// The command line's elements hold nothing for a word not yet begun, so the script adds an empty
// one; otherwise Complete would take the previous word as the one to complete. Directive lines are
// skipped. The tip falls back to the candidate itself, because CompletionResult refuses an empty
// tool tip.
std::string PowerShellScript(const std::string& name, bool descriptions) {
  return fmt::format(R"(# powershell completion for {0}
# Load it in the current shell:  {0} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $words = @($CommandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object {{ $_.ToString() }})
    if ($WordToComplete -eq '') {{ $words += '""' }}
    $out = & '{0}' __complete @words 2>$null
    foreach ($line in $out) {{
        if ($line.StartsWith(':') -or $line -eq '') {{ continue }}
        $parts = $line -split "`t", 2
        $tip = $parts[0]
        if ({1} -eq 1 -and $parts.Count -gt 1 -and $parts[1] -ne '') {{ $tip = $parts[1] }}
        [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $tip)
    }}
}}
)",
                     name, descriptions ? 1 : 0);
}

// Builds one leaf of "completion". `how_to_load` is itself a format string whose {0} takes the
// root name; it is known only at run time, hence fmt::runtime. For bash and the root "mivra" the
// help shows "source <(mivra completion bash)".
std::unique_ptr<Command> ShellCommand(const std::string& root_name, const std::string& shell,
                                      const std::string& how_to_load,
                                      std::string (*script)(const std::string&, bool),
                                      const core::platform::Streams& streams) {
  auto cmd = std::make_unique<Command>(shell);
  cmd->short_text = "Generate the autocompletion script for " + shell;
  cmd->long_text = fmt::format(
      "Generate the autocompletion script for the {0} shell.\n\nTo load completions in your "
      "current shell session:\n\n\t{1}\n",
      shell, fmt::format(fmt::runtime(how_to_load), root_name));
  cmd->no_flags_in_use_line = true;
  cmd->AddSwitch("no-descriptions", 0, "disable completion descriptions");
  cmd->prints_only = true;
  // Captures by value, since the handler runs after this function has returned and its reference
  // parameters may be gone by then. The switch is phrased negatively, so it is inverted for the
  // script's `descriptions` argument.
  cmd->handler = [root_name, script, streams](Command& self,
                                              const std::vector<std::string>&) -> Status {
    streams.Out().Write(script(root_name, !self.GetSwitch("no-descriptions")));
    return Ok();
  };
  return cmd;
}

}  // namespace

// Works in two steps: the words before the last one select the command, then the last one is
// matched as a prefix against that command's options or subcommands. For {"ios", "in"} the walk
// reaches "ios" and the answer is "init", a tab, its short text, then ":nofiles". No words at all
// count as an empty last word at the root.
std::string Complete(Command& root, const std::vector<std::string>& words) {
  const std::string current = words.empty() ? "" : words.back();
  Command* cmd = &root;
  bool value_expected = false;
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    // An option's value is passed over unread: in "--profile ios" the second word names a profile
    // and must not select the "ios" command.
    if (value_expected) {
      value_expected = false;
      continue;
    }
    if (!w.empty() && w[0] == '-') {
      // Looked up from the command reached so far, so an option is recognised only where that
      // command defines or inherits it.
      value_expected = TakesValue(*cmd, w);
      continue;
    }
    // A word that names no visible child leaves the command unchanged, so words meant for a
    // handler do not stop the walk.
    if (Command* child = cmd->FindChild(w); child && !child->hidden) cmd = child;
  }
  // The last word is the value of a text or list option, for which there are no candidates, so
  // file names are allowed whatever the option is about.
  if (value_expected) return ":files\n";

  std::string out;
  if (!current.empty() && current[0] == '-') {
    std::vector<Option*> options = cmd->LocalOptions();
    for (Option* o : cmd->InheritedOptions()) options.push_back(o);
    for (Option* o : options) {
      const std::string help = FirstLine(o->help);
      const std::string long_form = "--" + o->name;
      if (long_form.rfind(current, 0) == 0) out += long_form + "\t" + help + "\n";
      // Short forms are offered only while the word can still become one: "-" matches both forms,
      // "-p" just the short one, and "--pro" just "--profile".
      if (o->shorthand && current.size() <= 2 && current.rfind("--", 0) != 0) {
        const std::string short_form = std::string("-") + o->shorthand;
        if (short_form.rfind(current, 0) == 0) out += short_form + "\t" + help + "\n";
      }
    }
    return out + ":nofiles\n";
  }
  for (const Command* c : cmd->AvailableSubCommands()) {
    if (c->Name().rfind(current, 0) == 0) out += c->Name() + "\t" + c->short_text + "\n";
  }
  // File names only where a word is taken: a group wants a command, and most
  // leaves refuse words.
  const bool takes_words = cmd->children().empty() && cmd->Runnable() && cmd->takes_words;
  return out + (takes_words ? ":files\n" : ":nofiles\n");
}

// The name is read from the root once, so the scripts and the loading hints follow the root's use
// line. "completion" gets no handler and is therefore a group that prints help; its four leaves do
// the printing.
void AddCompletionCommand(Command& root, const core::platform::Streams& streams) {
  const std::string name = root.Name();
  auto completion = std::make_unique<Command>("completion");
  completion->short_text = "Generate the autocompletion script for the specified shell";
  completion->long_text = fmt::format(
      "Generate the autocompletion script for {0} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      name);
  completion->AddCommand(
      ShellCommand(name, "bash", "source <({0} completion bash)", BashScript, streams));
  completion->AddCommand(
      ShellCommand(name, "zsh", "source <({0} completion zsh)", ZshScript, streams));
  completion->AddCommand(
      ShellCommand(name, "fish", "{0} completion fish | source", FishScript, streams));
  completion->AddCommand(ShellCommand(name, "powershell",
                                      "{0} completion powershell | Out-String | Invoke-Expression",
                                      PowerShellScript, streams));
  root.AddCommand(std::move(completion));
}

}  // namespace mivra::cmd::cli
