// The shape of the command table: every command and sub-word once, with its
// spellings, its description, its usage, its flags and what runs it. The
// front end dispatches, prints usage and help and suggests from it;
// completion offers from it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

using Handler = std::function<base::Status(const std::vector<std::string>&)>;
using UsagePrinter = std::function<void(std::ostream&)>;

// Who reads a help word ("-h", "--help") among a command's words.
enum class HelpWord {
  Anywhere,  // any help word that is no flag's value prints the usage; nothing runs
  Own,       // the command reads it itself (a command that passes its words on)
};

struct Command {
  // The spellings offered and accepted, the first the command's name.
  std::vector<std::string> names;
  // Spellings accepted but never offered ("-h" for help, "list" for "ls").
  std::vector<std::string> aliases;
  // The line the usage lists it with (for a sub-word, what completion
  // shows), and the name column there when it is not the first name.
  std::string summary;
  std::string listedAs;
  // Words of neighbouring tools that "Did you mean" answers with it
  // ("ps" for the list of deployments); never accepted as its spelling.
  std::vector<std::string> suggestedFor;
  // Whether the usage of tw lists it (a sub-word: whether completion offers it).
  bool listed = true;
  // What "-h"/"--help" and "tw help <name>" print; a sub-word without one
  // prints its command's.
  UsagePrinter usage;
  // The flags its words may hold (for a sub-word: after the sub-word).
  std::vector<FlagSpec> flags;
  HelpWord help = HelpWord::Anywhere;
  // Runs it with the words after the word that chose it. A sub-word
  // without a handler is run by its command, with all of the command's words.
  Handler run;
  // The sub-words that may follow, `subAfter` words after this one (the
  // domains' actions follow the deployment ID), and the one taken when no
  // word follows.
  std::vector<Command> subs;
  size_t subAfter = 0;
  std::string defaultSub;
  // Completion: the word after it (0 the first, sub-words counted out)
  // that names a deployment, if one does; how many of its first words may
  // be pod paths ("<ID>:/path"), and whether they may be local paths as
  // well (IDs are then offered only once the word has begun).
  int idWord = -1;
  size_t podPathWords = 0;
  bool localPathsToo = false;
  // Completion: what the first word after it may be, when the platform
  // documents the values (the kinds of database an attach takes).
  std::vector<std::string> firstWordValues = {};

  // Whether `word` is one of its spellings.
  bool Named(const std::string& word) const;
  const Command* Sub(const std::string& word) const;
};

// Where the words of a command line lead in the table: the deepest entry
// they name, the entry that runs them and the words it gets, the usage that
// help prints there, and the flags that apply. Sub-words stand in their
// places before any "--"; a word after it names none.
struct Route {
  const Command* top = nullptr;
  const Command* deepest = nullptr;
  const Command* runner = nullptr;
  std::vector<std::string> runWords;
  const UsagePrinter* usage = nullptr;
  // The flags of every entry on the way, for telling a flag's value from a
  // word of its own.
  std::vector<FlagSpec> flags;
};

// The route of `words` (the first one a command's spelling); `top` is null
// when it is none.
Route RouteWords(const std::vector<Command>& table, const std::vector<std::string>& words);

// A usage printed from a command's row, for the commands whose usage is no
// fixed text: "Usage: tw <path>", then " <operands>" and " [<flag>]" for
// each flag with help, then `about` (its own lines) and a line per flag with
// help, the texts in one column.
UsagePrinter TableUsage(const std::string& path, const std::string& operands, const std::string& about,
                        const std::vector<FlagSpec>& flags);

// The spelling offered for a flag: its first long name, with "=" when its
// value must follow in the same word; empty for a flag with short names only
// or one not offered.
std::string OfferedFlag(const FlagSpec& flag);

}  // namespace tw::cmd
