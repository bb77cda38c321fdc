// Help words, unknown flags and plain words, read the same way by every
// command: one walk over the words, which ends the options at "--".
#include "cmd/shared/words.h"

#include "base/text.h"

namespace tw::cmd {
namespace {

bool isHelp(const std::string& w) { return w == "-h" || w == "--help"; }

// The flag `word` is, and whether its value is in the word ("--port=80").
const FlagSpec* matchFlag(const std::string& word, const std::vector<FlagSpec>& flags, bool* inWord) {
  for (const auto& flag : flags) {
    for (const auto& name : flag.names) {
      if (word == name) {
        *inWord = false;
        return &flag;
      }
      if (flag.value && base::HasPrefix(word, name + "=")) {
        *inWord = true;
        return &flag;
      }
    }
  }
  return nullptr;
}

// Where a word stands: before the "--" that ends the options, that "--",
// or after it (a plain word, whatever it looks like).
enum class Place { Before, End, After };

// One word as the command reads it. A flag's value in the next word is no
// word of its own: it comes with its flag.
struct Read {
  size_t index;
  const std::string& word;
  Place place;
  const FlagSpec* flag;      // the flag it is (before the end only), else null
  const std::string* value;  // a value-taking flag's value; null when it has none
};

// Walks the words as the command reads them; `visit` sees each word that is
// not a flag's value.
template <typename Visit>
base::Status walk(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags, Visit visit,
                  MissingValue missing = MissingValue::Refused) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      if (auto err = visit(Read{i, words[i], Place::End, nullptr, nullptr})) return err;
      for (++i; i < words.size(); ++i) {
        if (auto err = visit(Read{i, words[i], Place::After, nullptr, nullptr})) return err;
      }
      return base::OK;
    }
    bool inWord = false;
    const FlagSpec* flag = matchFlag(words[i], flags, &inWord);
    if (flag == nullptr || !flag->value) {
      if (auto err = visit(Read{i, words[i], Place::Before, flag, nullptr})) return err;
      continue;
    }
    if (inWord) {
      const std::string value = words[i].substr(words[i].find('=') + 1);
      if (auto err = visit(Read{i, words[i], Place::Before, flag, &value})) return err;
      continue;
    }
    if (flag->separate && i + 1 < words.size()) {
      // The value, whatever it looks like ("--" too).
      if (auto err = visit(Read{i, words[i], Place::Before, flag, &words[i + 1]})) return err;
      ++i;
      continue;
    }
    if (auto err = visit(Read{i, words[i], Place::Before, flag, nullptr})) return err;
    if (missing == MissingValue::Refused) return base::Error("flag " + words[i] + " needs a value");
  }
  return base::OK;
}

bool isFlagWord(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

}  // namespace

size_t OptionsEnd(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  size_t end = words.size();
  (void)walk(
      words, flags,
      [&](const Read& r) -> base::Status {
        if (r.place == Place::End) end = r.index;
        return base::OK;
      },
      MissingValue::Ignored);
  return end;
}

bool HelpRequested(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  bool help = false;
  (void)walk(words, flags, [&](const Read& r) -> base::Status {
    if (r.place == Place::Before && r.flag == nullptr && isHelp(r.word)) help = true;
    return base::OK;
  });
  return help;
}

const FlagSpec& JsonFlag() {
  static const FlagSpec flag = {{"--json"}};
  return flag;
}

base::Status CheckFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  return CheckFlags(words, flags, MissingValue::Refused);
}

base::Status CheckFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags,
                        MissingValue missing) {
  return walk(
      words, flags,
      [](const Read& r) -> base::Status {
        if (r.place == Place::Before && r.flag == nullptr && isFlagWord(r.word) && !isHelp(r.word)) {
          return base::Error("unknown flag " + r.word);
        }
        return base::OK;
      },
      missing);
}

bool GivenFlag::Is(const std::string& name) const {
  for (const auto& n : flag->names) {
    if (n == name) return true;
  }
  return false;
}

std::vector<GivenFlag> GivenFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  std::vector<GivenFlag> out;
  (void)walk(
      words, flags,
      [&](const Read& r) -> base::Status {
        if (r.flag == nullptr) return base::OK;
        if (!r.flag->value) {
          out.push_back({r.flag, ""});
        } else if (r.value != nullptr) {
          out.push_back({r.flag, *r.value});
        }
        return base::OK;
      },
      MissingValue::Ignored);
  return out;
}

std::vector<std::string> PlainWords(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags,
                                    LoneDash dash) {
  std::vector<std::string> out;
  (void)walk(
      words, flags,
      [&](const Read& r) -> base::Status {
        const bool plain =
            r.place == Place::After || (r.place == Place::Before && r.flag == nullptr && !isFlagWord(r.word) &&
                                        !(dash == LoneDash::Ignored && r.word == "-"));
        if (plain) out.push_back(r.word);
        return base::OK;
      },
      MissingValue::Ignored);
  return out;
}

bool FlagGiven(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags, const FlagSpec& flag) {
  bool given = false;
  (void)walk(
      words, flags,
      [&](const Read& r) -> base::Status {
        if (r.flag != nullptr && r.flag->names == flag.names) given = true;
        return base::OK;
      },
      MissingValue::Ignored);
  return given;
}

base::Status RefuseEmptyID(const std::string& id, const std::string& what) {
  if (base::Trim(id).empty()) return base::Error("empty " + what);
  return base::OK;
}

int64_t ParsePort(const std::string& text) {
  long long v = 0;
  return base::ParseInt64(text, &v) ? v : 0;
}

}  // namespace tw::cmd
