// Lookups in the command table, shared by dispatch, help and completion.
#include "cmd/shared/command.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/text.h"

namespace tw::cmd {

// Compares exactly, letter case included.
bool Command::Named(const std::string& word) const {
  return std::find(names.begin(), names.end(), word) != names.end() ||
         std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// The pointer leads into `subs`, so it holds only while this command stays in place and unchanged.
const Command* Command::Sub(const std::string& word) const {
  for (const auto& sub : subs) {
    if (sub.Named(word)) return &sub;
  }
  return nullptr;
}

// Walks down from the top entry, one sub-word a turn. The route points into `table`, which must
// outlive it; runWords and flags are copies.
Route RouteWords(const std::vector<Command>& table, const std::vector<std::string>& words) {
  Route r;
  if (words.empty()) return r;
  for (const auto& entry : table) {
    if (entry.Named(words[0])) {
      r.top = &entry;
      break;
    }
  }
  if (r.top == nullptr) return r;
  r.deepest = r.runner = r.top;
  r.runWords.assign(words.begin() + 1, words.end());
  if (r.top->usage) r.usage = &r.top->usage;
  r.flags = r.top->flags;

  // `next` is the index of the first word after the entry reached.
  const Command* at = r.top;
  size_t next = 1;
  while (!at->subs.empty()) {
    // With subAfter 1, the words "domains ID add" give next 1 and pos 2: "add" is looked up and
    // the ID stepped over.
    const size_t pos = next + at->subAfter;
    // A sub-word goes before "--": the words after it are plain words.
    const auto upTo = words.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 1, words.size()));
    if (std::find(words.begin() + static_cast<std::ptrdiff_t>(next), upTo, "--") != upTo) break;
    const Command* sub = nullptr;
    if (pos < words.size()) {
      sub = at->Sub(words[pos]);
      next = pos + 1;
    } else if (next == words.size() && !at->defaultSub.empty()) {
      // Taken only when no word at all is left; an ID without an action does not reach it.
      sub = at->Sub(at->defaultSub);
    }
    // An unknown word ends the walk at the entry reached and stays among the runner's words.
    if (sub == nullptr) break;
    at = sub;
    r.deepest = sub;
    r.flags.insert(r.flags.end(), sub->flags.begin(), sub->flags.end());
    if (sub->usage) r.usage = &sub->usage;
    // Without a handler, the runner and its words stay those of the entry above, so it still sees
    // the sub-word and what stood before it.
    if (sub->run) {
      r.runner = sub;
      r.runWords.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(next, words.size())), words.end());
    }
  }
  return r;
}

UsagePrinter TableUsage(const std::string& path, const std::string& operands, const std::string& about,
                        const std::vector<FlagSpec>& flags) {
  std::string text = "Usage: tw " + path;
  if (!operands.empty()) text += " " + operands;
  std::vector<std::pair<std::string, const FlagSpec*>> shown;
  size_t width = 0;
  for (const auto& flag : flags) {
    if (flag.help.empty() || flag.names.empty()) continue;
    // The last spelling is shown, whereas OfferedFlag takes the first long one.
    std::string spelling = flag.names.back();
    if (flag.value) spelling += "=<value>";
    text += " [" + spelling + "]";
    width = std::max(width, spelling.size());
    shown.emplace_back(std::move(spelling), &flag);
  }
  text += "\n";
  if (!about.empty()) text += about + "\n";
  // With "--json" (6) and "--dm=<value>" (12), both are padded to 14, so the help texts line up.
  for (const auto& [spelling, flag] : shown) text += "  " + base::PadRight(spelling, width + 2) + flag->help + "\n";
  // The finished text is captured, so the printer does not depend on `flags` living on.
  return [text = std::move(text)](std::ostream& out) { out << text; };
}

std::string OfferedFlag(const FlagSpec& flag) {
  if (!flag.offered) return "";
  for (const auto& name : flag.names) {
    // A flag whose value may stand as a separate word is offered without "=".
    if (base::HasPrefix(name, "--")) return flag.value && !flag.separate ? name + "=" : name;
  }
  return "";
}

}  // namespace tw::cmd
