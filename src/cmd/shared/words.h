// The flags a command knows, for the two checks that every command which
// changes something makes before it acts: a help word only prints the usage,
// and a mistyped flag stops the command instead of being ignored; and the
// one rule by which every command tells its flags from its plain words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

struct FlagSpec {
  std::vector<std::string> names;        // every spelling: "-p", "--port"
  bool value = false;                    // takes a value: "--port=80", or "--port 80" ...
  bool separate = true;                  // ... when the value may stand in the next word
  bool offered = true;                   // completion offers it (not a flag that only shapes another)
  std::vector<std::string> values = {};  // completion offers these as its value (the lists the platform documents)
  std::string help = {};                 // its line in a usage printed from the table (TableUsage); none when empty
};

// "--" ends the options, as with POSIX utilities: every word after it is a
// plain word (an operand), even one that begins with "-" or is a help word,
// and the "--" itself is no word of the command. A "--" that stands as a
// flag's value ("-n --") is that value, not the end. Every reader below goes
// by this rule; OptionsEnd is the index of that "--", or words.size() when
// none ends the options.
size_t OptionsEnd(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags);

// Whether "-h" or "--help" stands as a word of its own, not as the value of
// a flag before it nor after "--".
bool HelpRequested(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags);

// Fails with "unknown flag %s" for the first word before "--" that begins
// with "-" and is none of `flags` (nor a help word), and with "flag %s needs
// a value" for a value-taking flag that ends the words.
base::Status CheckFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags);

// What a command does with a value-taking flag that ends its words.
enum class MissingValue { Refused, Ignored };
base::Status CheckFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags,
                        MissingValue missing);

// The flags among the words before "--", in order, each with its value:
// what follows its "=", or the next word; empty for a flag that takes none.
// A value-taking flag that ends the words is left out; words that are no
// flag of `flags` are passed over (CheckFlags refuses them).
struct GivenFlag {
  const FlagSpec* flag;
  std::string value;
  // Whether it is the flag spelled `name` (any of its spellings).
  bool Is(const std::string& name) const;
};
std::vector<GivenFlag> GivenFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags);

// The plain words, in order: before "--" the words that are neither flags,
// their values nor other words that begin with "-"; after it every word.
// Some commands ignore a lone "-" before "--" as well (it begins with "-");
// to others it is a plain word.
enum class LoneDash { Plain, Ignored };
std::vector<std::string> PlainWords(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags,
                                    LoneDash dash = LoneDash::Plain);

// Whether one of the spellings of `flag` stands among the words as a flag
// (before "--").
bool FlagGiven(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags, const FlagSpec& flag);

// An ID word that was given but holds nothing ("tw rm \"$ID\"" with ID unset)
// is an error, "empty <what>": only an absent word means the working
// directory's deployment.
base::Status RefuseEmptyID(const std::string& id, const std::string& what = "deployment ID");

// A port number given as a flag's value; 0 when the text is no integer.
int64_t ParsePort(const std::string& text);

// The one flag of the read commands whose output scripts parse.
const FlagSpec& JsonFlag();

}  // namespace tw::cmd
