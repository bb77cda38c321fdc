// What completion offers at the cursor, for every shell alike: the scripts
// hand the words typed so far to `tw __complete` and show what it prints.
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cmd/completion.h"

namespace tw::cmd {
namespace {

bool isFlagWord(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// The flag among `flags` spelled `name`, if any.
const FlagSpec* flagNamed(const std::string& name, const std::vector<FlagSpec>& flags) {
  for (const auto& flag : flags) {
    for (const auto& n : flag.names) {
      if (n == name) return &flag;
    }
  }
  return nullptr;
}

// Whether a flag among `flags` takes its value in the next word.
bool takesNextWord(const std::string& word, const std::vector<FlagSpec>& flags) {
  if (word.find('=') != std::string::npos) return false;
  const FlagSpec* flag = flagNamed(word, flags);
  return flag != nullptr && flag->value && flag->separate;
}

// Where the complete words lead: the entry reached (null before the first
// word), whether a word named no command, how many plain words came since
// the entry's own (its sub-word goes at `subAfter`: the domains' actions
// follow the deployment ID), the flags on the way, and whether a "--" ended
// the options (every word after it is plain and names no sub-word).
struct Position {
  const Command* at = nullptr;
  bool lost = false;
  size_t after = 0;
  std::vector<FlagSpec> flags;
  bool ended = false;
};

Position follow(const std::vector<Command>& table, const std::vector<std::string>& before) {
  Position p;
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& w = before[i];
    if (!p.ended && w == "--") {
      p.ended = true;
      // Before the command word it is the command word, which names none.
      if (p.at == nullptr) p.lost = true;
      continue;
    }
    if (!p.ended && isFlagWord(w)) {
      if (takesNextWord(w, p.flags)) ++i;
      continue;
    }
    if (p.lost) continue;
    if (p.ended) {
      ++p.after;
      continue;
    }
    const Command* next = nullptr;
    if (p.at == nullptr) {
      for (const auto& entry : table) {
        if (entry.Named(w)) next = &entry;
      }
      if (next == nullptr) p.lost = true;
    } else if (p.after == p.at->subAfter) {
      next = p.at->Sub(w);
    }
    if (next == nullptr) {
      ++p.after;
      continue;
    }
    p.at = next;
    p.after = 0;
    p.flags.insert(p.flags.end(), next->flags.begin(), next->flags.end());
  }
  return p;
}

// The flag whose value the word at the cursor is, when it is one: the word
// after a flag that takes the next word, or, as bash splits
// "--template=gh" at "=", the word after such a flag and its "=".
const FlagSpec* valueOf(const std::vector<std::string>& before, const std::vector<FlagSpec>& flags) {
  if (before.empty()) return nullptr;
  if (before.back() == "=" && before.size() > 1) {
    const FlagSpec* f = flagNamed(before[before.size() - 2], flags);
    return f != nullptr && f->value ? f : nullptr;
  }
  const FlagSpec* f = flagNamed(before.back(), flags);
  return f != nullptr && f->value && f->separate ? f : nullptr;
}

}  // namespace

std::vector<std::string> CompletionCandidates(const std::vector<Command>& table, const std::vector<std::string>& before,
                                              const std::string& current, const DeploymentSource& deployments) {
  std::vector<std::string> out;
  auto offer = [&](const std::string& word, const std::string& description) {
    if (!base::HasPrefix(word, current)) return;
    out.push_back(description.empty() ? word : word + "\t" + description);
  };
  const Position p = follow(table, before);
  if (p.lost) return out;
  const bool flag = !p.ended && !current.empty() && current[0] == '-';
  // After "help", as at the start, a command's name.
  const bool commandWord = p.at == nullptr || (p.at->names.front() == "help" && p.after == 0 && !p.ended);
  if (commandWord) {
    if (flag) return out;
    for (const auto& entry : table) {
      for (const auto& name : entry.names) {
        if (name[0] != '-' && name[0] != '_') offer(name, entry.summary);
      }
    }
    return out;
  }
  // A flag's listed values: "--template=gh" in one word, or the word after
  // the flag.
  if (!p.ended) {
    const size_t eq = current.find('=');
    if (flag && eq != std::string::npos) {
      const FlagSpec* f = flagNamed(current.substr(0, eq), p.flags);
      if (f != nullptr && f->value && !f->values.empty()) {
        for (const auto& v : f->values) offer(current.substr(0, eq + 1) + v, "");
        return out;
      }
    } else if (const FlagSpec* f = valueOf(before, p.flags); f != nullptr && !f->values.empty()) {
      for (const auto& v : f->values) offer(v, "");
      return out;
    }
  }
  if (flag) {
    for (const auto& f : p.at->flags) {
      if (const std::string word = OfferedFlag(f); !word.empty()) offer(word, "");
    }
    return out;
  }
  if (p.after == p.at->subAfter && !p.ended) {
    for (const auto& sub : p.at->subs) {
      if (sub.listed) offer(sub.names.front(), sub.summary);
    }
  }
  if (p.after == 0) {
    for (const auto& v : p.at->firstWordValues) offer(v, "");
  }
  // The deployments, asked only where one goes: an ID word, or the ID of
  // a pod path (beside local paths only once the word began like one).
  const bool idHere = p.at->idWord >= 0 && p.after == static_cast<size_t>(p.at->idWord);
  const bool podPath = p.after < p.at->podPathWords && current.find(':') == std::string::npos &&
                       (!p.at->localPathsToo || !current.empty());
  if ((idHere || podPath) && deployments) {
    for (const auto& d : deployments()) offer(podPath ? d.id + ":" : d.id, d.name);
  }
  return out;
}

base::Status RunCompleteWords(const std::vector<Command>& table, const std::vector<std::string>& args) {
  // "K w1 ... wn": K words are complete; the word at the cursor is the next
  // one, or empty when the shell passed none (some drop an empty argument).
  long long complete = 0;
  if (args.empty() || !base::ParseInt64(args[0], &complete) || complete < 0) return base::OK;
  const std::vector<std::string> words(args.begin() + 1, args.end());
  const size_t k = std::min(static_cast<size_t>(complete), words.size());
  const std::vector<std::string> before(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
  const std::string current = k < words.size() ? words[k] : "";
  std::string text;
  for (const auto& line : CompletionCandidates(table, before, current, CompletionDeployments)) text += line + "\n";
  std::cout << text;
  return base::OK;
}

}  // namespace tw::cmd
