// Help words and unknown flags, checked the same way by every command that
// creates, changes or removes something.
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

// Walks the words as the command reads them; `visit` sees each word that is
// not a flag's value, and the flag it is (null for others).
template <typename Visit>
base::Status walk(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags, Visit visit,
                  MissingValue missing = MissingValue::Refused) {
  for (size_t i = 0; i < words.size(); ++i) {
    bool inWord = false;
    const FlagSpec* flag = matchFlag(words[i], flags, &inWord);
    if (auto err = visit(words[i], flag)) return err;
    if (flag != nullptr && flag->value && !inWord) {
      if (!flag->separate || i + 1 == words.size()) {
        if (missing == MissingValue::Ignored) continue;
        return base::Error("flag " + words[i] + " needs a value");
      }
      ++i;  // the value, whatever it looks like
    }
  }
  return base::OK;
}

bool isFlagWord(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

}  // namespace

bool helpRequested(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  bool help = false;
  (void)walk(words, flags, [&](const std::string& w, const FlagSpec* flag) -> base::Status {
    if (flag == nullptr && isHelp(w)) help = true;
    return base::OK;
  });
  return help;
}

const FlagSpec& jsonFlag() {
  static const FlagSpec flag = {{"--json"}};
  return flag;
}

base::Status checkFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  return checkFlags(words, flags, MissingValue::Refused);
}

base::Status checkFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags,
                        MissingValue missing) {
  return walk(
      words, flags,
      [](const std::string& w, const FlagSpec* flag) -> base::Status {
        if (flag == nullptr && isFlagWord(w) && !isHelp(w)) return base::Error("unknown flag " + w);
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

std::vector<GivenFlag> givenFlags(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  std::vector<GivenFlag> out;
  for (size_t i = 0; i < words.size(); ++i) {
    bool inWord = false;
    const FlagSpec* flag = matchFlag(words[i], flags, &inWord);
    if (flag == nullptr) continue;
    if (!flag->value) {
      out.push_back({flag, ""});
    } else if (inWord) {
      out.push_back({flag, words[i].substr(words[i].find('=') + 1)});
    } else if (flag->separate && i + 1 < words.size()) {
      out.push_back({flag, words[i + 1]});
      ++i;
    }
  }
  return out;
}

std::vector<std::string> plainWords(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags) {
  std::vector<std::string> out;
  (void)walk(
      words, flags,
      [&](const std::string& w, const FlagSpec* flag) -> base::Status {
        if (flag == nullptr && !isFlagWord(w)) out.push_back(w);
        return base::OK;
      },
      MissingValue::Ignored);
  return out;
}

bool flagGiven(const std::vector<std::string>& words, const std::vector<FlagSpec>& flags, const FlagSpec& flag) {
  bool given = false;
  (void)walk(
      words, flags,
      [&](const std::string&, const FlagSpec* f) -> base::Status {
        if (f != nullptr && f->names == flag.names) given = true;
        return base::OK;
      },
      MissingValue::Ignored);
  return given;
}

base::Status refuseEmptyID(const std::string& id, const std::string& what) {
  if (base::Trim(id).empty()) return base::Error("empty " + what);
  return base::OK;
}

int64_t ParsePort(const std::string& text) {
  long long v = 0;
  return base::ParseInt64(text, &v) ? v : 0;
}

}  // namespace tw::cmd
