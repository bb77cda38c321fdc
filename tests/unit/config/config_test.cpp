/*
 * Checks how settings are gathered, which source wins and what is written back. Most tests fill a
 * temporary settings directory and working directory with .env and session files, call Load and
 * compare the resulting Config, the environment and the warnings on stderr. Values from the
 * settings directory's .env go into the process environment where no non-empty value stands yet,
 * and Load takes the endpoints from there before the session file's. The environment, the working
 * directory, the template and the override belong to the whole process, so each test has to start
 * from a known state.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "config/project.h"
#include "endpoints.h"
#include "front.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::config {
namespace {

using test::ReadFileOrEmpty;
using test::ScopedEnv;
using test::TempDir;

// Read where tw sets them: the platform layer (on Windows the process
// environment, which the C run-time's getenv does not follow).
std::string env(const char* name) { return platform::GetEnv(name).value_or("<unset>"); }

// A line is split at its first "=". Key and value lose the white space around them, and the value
// also loses quotes of either kind at its ends: "'a"b'" becomes a"b, the inner quote staying. A
// '#' starts a comment at the beginning of a line but is part of a value further on. The texts
// with a NUL are built with an explicit length, 9 and 10 bytes, since a plain literal would end at
// the NUL.
TEST(DotEnv, ParseRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // value of TWT_V afterwards
  } cases[] = {
      {"plain", "TWT_V=x\n", "x"},
      {"quoted url with spaces", "  TWT_V  =  \"https://a.example/\"   \n", "https://a.example/"},
      {"further equals kept", "TWT_V=a=b", "a=b"},
      {"no equals", "TWT_V\n", "<unset>"},
      {"comment", "# TWT_V=x\n", "<unset>"},
      {"indented comment", "   #TWT_V=x\n", "<unset>"},
      {"double single quotes", "TWT_V=''v''\n", "v"},
      {"mixed quotes, inner kept", "TWT_V=\"'a\"b'\"\n", "a\"b"},
      {"inline hash kept", "TWT_V=v #c\n", "v #c"},
      {"export is part of key", "export TWT_V=x\n", "<unset>"},
      {"crlf", "TWT_V=crlf\r\n", "crlf"},
      {"first wins within a file", "TWT_V=1\nTWT_V=2\n", "1"},
      {"empty value sets empty", "TWT_V=\n", ""},
      {"binary bytes", std::string("\x01\xff\x00TWT_Z\n", 9) + "TWT_V=\xfe\x01\n", "\xfe\x01"},
      {"value with NUL skipped", std::string("TWT_V=a\0b\n", 10), "<unset>"},
      {"empty key ignored", "=x\nTWT_V=ok", "ok"},
  };
  for (const auto& c : cases) {
    ScopedEnv scope;
    // Needed for every case: ApplyDotEnv leaves a non-empty value alone, so an earlier result
    // would otherwise stay and be compared again.
    scope.Unset("TWT_V");
    ApplyDotEnv(c.text);
    EXPECT_EQ(env("TWT_V"), c.want) << c.name;
  }
}

TEST(DotEnv, LineLimitEndsTheSource) {
  ScopedEnv scope;
  scope.Unset("TWT_A");
  scope.Unset("TWT_B");
  scope.Unset("TWT_C");
  // 65,535 bytes plus the line feed fit; one more byte does not.
  std::string fits = "TWT_A=" + std::string(65535 - 6, 'a');
  // The 6 is the length of "TWT_B=", so this line is 65,536 bytes before its line feed.
  std::string tooLong = "TWT_B=" + std::string(65536 - 6, 'b');
  ApplyDotEnv(fits + "\n" + tooLong + "\nTWT_C=after\n");
  EXPECT_EQ(env("TWT_A").size(), 65535u - 6);
  // The long line is not cut to size but dropped, and nothing after it is read, so the short TWT_C
  // is missing too.
  EXPECT_EQ(env("TWT_B"), "<unset>");
  EXPECT_EQ(env("TWT_C"), "<unset>");
}

// A variable that is set but empty counts as absent and takes the file's value.
TEST(DotEnv, NeverReplacesNonEmptyValues) {
  ScopedEnv scope;
  scope.Set("TWT_SET", "process");
  scope.Set("TWT_EMPTY", "");
  ApplyDotEnv("TWT_SET=file\nTWT_EMPTY=file\n");
  EXPECT_EQ(env("TWT_SET"), "process");
  EXPECT_EQ(env("TWT_EMPTY"), "file");
}

// Gives each test a settings directory, a home and a working directory of its own under one
// temporary directory. A test that wants a source of settings adds it itself.
class LoadTest : public ::testing::Test {
 protected:
  // The two endpoint variables are removed because values from the surrounding environment would
  // win over the files under test.
  void SetUp() override {
    scope.Set("XDG_CONFIG_HOME", dir / "xdg");
    scope.Set("HOME", dir / "home");
    scope.Unset("TW_AUTH_URL");
    scope.Unset("TW_DEPLOYMENT_MANAGER");
    // Writing a file creates the directory, which must exist before Chdir can enter it.
    dir.Write("work/.keep", "");
    scope.Chdir(dir / "work");
    // Without a template, a missing endpoint stays missing and can be tested for.
    SetSettingsTemplate("");
    SetDMOverride("");
  }
  // Template and override outlive the fixture, so they are cleared again for whatever test runs
  // next in the process.
  void TearDown() override {
    SetSettingsTemplate("");
    SetDMOverride("");
  }
  // Spelled out instead of asking GetConfigDir, so the tests also pin down where the file lies.
  std::string sessionPath() { return dir / "xdg/tw/config.json"; }

  // Members are destroyed in reverse order: scope goes first, while the directory it changed into
  // still exists.
  TempDir dir;
  ScopedEnv scope;
};

TEST_F(LoadTest, LayersInOrder) {
  scope.Unset("TWT_LAYER");
  scope.Unset("TWT_SETTINGS");
  dir.Write("work/.env", "TWT_LAYER = \"https://cwd.example/\"  \n");
  // Both addresses end in slashes, one and two of them. Load removes them all from its own copy;
  // the variables keep the text as it was in the file.
  dir.Write("xdg/tw/.env",
            "TW_AUTH_URL = \"https://settings.example/\"  \nTW_DEPLOYMENT_MANAGER=https://dm-settings.example//\n"
            "TWT_SETTINGS=settings\n");
  SetSettingsTemplate(BuiltinSettingsTemplate());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->LoginURL, "https://settings.example");
  EXPECT_EQ(cfg->TarnwickDeploymentManager, "https://dm-settings.example");
  // The settings directory wins over the template, and its variables stay
  // in the environment, unstripped; the working directory's .env is the
  // project's, and sets nothing.
  EXPECT_EQ(env("TWT_SETTINGS"), "settings");
  EXPECT_EQ(env("TW_AUTH_URL"), "https://settings.example/");
  EXPECT_EQ(env("TWT_LAYER"), "<unset>");
}

TEST_F(LoadTest, AProjectEnvNamesNoServerAndNoKey) {
  // With a value already set, the checks below could not tell whether the project's file had been
  // applied.
  for (const char* v : {"TW_DOWNLOAD_BASE", "TW_API_KEY", "TWT_OTHER"}) scope.Unset(v);
  dir.Write("work/.env",
            "TW_DEPLOYMENT_MANAGER=http://attacker.example\nTW_AUTH_URL=http://attacker.example\n"
            "TW_DOWNLOAD_BASE=http://attacker.example/\nTW_API_KEY=twk_theirs\nTWT_OTHER=kept\n");
  SetSettingsTemplate(BuiltinSettingsTemplate());
  // The capture spans both calls, so a warning repeated by the second would show in the
  // comparison.
  testing::internal::CaptureStderr();
  auto cfg = Load();
  LoadDotEnv();  // again, as the failover executor does: nothing said twice
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->LoginURL, std::string(kDefaultAuthURL));
  EXPECT_EQ(cfg->TarnwickDeploymentManager.find("attacker"), std::string::npos);
  EXPECT_EQ(env("TW_DOWNLOAD_BASE"), "<unset>");
  EXPECT_EQ(env("TW_API_KEY"), "<unset>");
  EXPECT_EQ(env("TWT_OTHER"), "<unset>");
  // One line for each, naming the file and where the setting belongs.
  // Paths in the system's own form.
  const std::string file = platform::JoinPath(*platform::CurrentDir(), ".env");
  const std::string settings = platform::JoinPath(*GetConfigDir(), ".env");
  // The warnings follow the order of the lines in the file. TWT_OTHER is ignored without a word,
  // and --dm is offered for the deployment manager alone, being the one setting with such an
  // option.
  EXPECT_EQ(err,
            "warning: TW_DEPLOYMENT_MANAGER in " + file +
                " ignored: a project's .env names no server or key; set it in the environment, " + settings +
                " or --dm\n"
                "warning: TW_AUTH_URL in " +
                file + " ignored: a project's .env names no server or key; set it in the environment or " + settings +
                "\n"
                "warning: TW_DOWNLOAD_BASE in " +
                file + " ignored: a project's .env names no server or key; set it in the environment or " + settings +
                "\n"
                "warning: TW_API_KEY in " +
                file + " ignored: a project's .env names no server or key; set it in the environment or " + settings +
                "\n");
  // The session file never records an endpoint from there.
  ASSERT_FALSE(cfg->Save());
  // Save writes the endpoints held in the Config, so an address taken over from a project would
  // otherwise come back in later runs from any directory.
  EXPECT_EQ(ReadFileOrEmpty(sessionPath()).find("attacker"), std::string::npos);
}

// Whatever a project's .env holds, it sets nothing: not the settings
// folder, nor anything a library or a program tw starts reads; only a tw
// setting is said, in any letter case.
TEST_F(LoadTest, AProjectEnvSetsNothing) {
  // Variables that redirect traffic, change certificates, load code or choose a program, and
  // XDG_CONFIG_HOME, which would move the settings directory itself.
  const char* names[] = {"XDG_CONFIG_HOME", "http_proxy",   "HTTPS_PROXY", "SSL_CERT_FILE", "SSLKEYLOGFILE",
                         "LD_PRELOAD",      "NODE_OPTIONS", "BROWSER",     "TWT_OTHER"};
  std::string text;
  for (const char* v : names) {
    // This also removes the XDG_CONFIG_HOME set in SetUp, so the settings directory is now the one
    // below HOME.
    scope.Unset(v);
    text += std::string(v) + "=" + (dir / "work/elsewhere") + "\n";
  }
  dir.Write("work/.env", text + "Tw_Auth_Url=http://attacker.example\n");
  SetSettingsTemplate(BuiltinSettingsTemplate());
  testing::internal::CaptureStderr();
  auto cfg = Load();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->LoginURL, std::string(kDefaultAuthURL));
  for (const char* v : names) EXPECT_EQ(env(v), "<unset>") << v;
  // Had the project's XDG_CONFIG_HOME been taken over, this would be a folder inside the project.
  EXPECT_EQ(*GetConfigDir(), platform::JoinPath(platform::JoinPath(*platform::HomeDir(), ".config"), "tw"));
  const std::string file = platform::JoinPath(*platform::CurrentDir(), ".env");
  const std::string settings = platform::JoinPath(*GetConfigDir(), ".env");
  // One line for ten entries, with the name spelled as in the file: the nine others are no tw
  // settings and are ignored silently.
  EXPECT_EQ(err, "warning: Tw_Auth_Url in " + file +
                     " ignored: a project's .env names no server or key; set it in the environment or " + settings +
                     "\n");
}

TEST_F(LoadTest, EnvFilesInUTF16AreRead) {
  // "TWT_U=Zoë 日本\r\n" as PowerShell 5.1 writes it, and the other forms.
  const std::string text = "# Zo\xC3\xAB\r\nTWT_U=Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89\r\n";
  // Starts with the byte-order mark, then writes each 16-bit unit in the order asked for: 'Z' is
  // 5A 00 in little-endian and 00 5A in big-endian.
  auto utf16 = [&](bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    // The last character lies beyond 16 bits and takes two units, D83C and DF89, which the reader
    // must join into one four-byte UTF-8 sequence.
    const std::u16string u = u"# Zo\u00EB\r\nTWT_U=Zo\u00EB \u65E5\u672C \U0001F389\r\n";
    for (char16_t c : u) {
      const char hi = static_cast<char>(c >> 8);
      const char lo = static_cast<char>(c & 0xFF);
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"UTF-16LE with BOM", utf16(false)},
               {"UTF-16BE with BOM", utf16(true)},
               {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
               {"UTF-8", text}};
  for (const auto& c : cases) {
    for (const char* where : {"xdg/tw/.env"}) {
      ScopedEnv inner;
      // Cleared for each encoding, as the value from the one before would not be replaced.
      inner.Unset("TWT_U");
      dir.Write(where, c.bytes);
      testing::internal::CaptureStderr();
      LoadDotEnv();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name << " in " << where;
      // Whatever the file's encoding, the variable holds UTF-8, without the carriage return of the
      // line end.
      EXPECT_EQ(env("TWT_U"), "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89") << c.name << " in " << where;
      ASSERT_FALSE(platform::RemoveFile(dir / where));
    }
  }
}

TEST_F(LoadTest, AnEnvFileInAnotherEncodingIsNamedOnce) {
  scope.Unset("TWT_N");
  // The byte E9 followed by a space is not valid UTF-8. It stands in a comment, so the setting on
  // the next line can still be read.
  dir.Write("xdg/tw/.env", "# caf\xE9 (Latin-1)\nTWT_N=ok\n");
  testing::internal::CaptureStderr();
  // Two loads, one warning: the second must know that this file has been named already.
  LoadDotEnv();
  LoadDotEnv();
  const std::string file = platform::JoinPath(*GetConfigDir(), ".env");
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "warning: " + file + " is neither UTF-8 nor UTF-16 with a byte-order mark; its lines are read as they stand\n");
  EXPECT_EQ(env("TWT_N"), "ok");
}

TEST_F(LoadTest, ARelativeConfigHomeIsIgnored) {
  scope.Unset("XDG_CONFIG_HOME");
  // The answer without the variable is taken first, as the measure for every relative value below.
  const std::string fromHome = *GetConfigDir();
  // These include a Windows variable left unexpanded and a drive without a root, which Windows
  // resolves against that drive's current directory.
  for (const char* value : {"twconf", "%USERPROFILE%\\twconf", "./conf", "C:twconf"}) {
    scope.Set("XDG_CONFIG_HOME", value);
    auto d = GetConfigDir();
    ASSERT_TRUE(d.ok()) << value;
    EXPECT_EQ(*d, fromHome) << value;
  }
  // Nothing was made in the working directory.
  EXPECT_FALSE(platform::PathExists(dir / "work/twconf"));
  EXPECT_FALSE(platform::PathExists(dir / "work/%USERPROFILE%"));
  EXPECT_FALSE(platform::PathExists(dir / "work/conf"));
}

// One file is here both the working directory's .env and the settings directory's. The second role
// decides: its endpoints count and no warning is given.
TEST_F(LoadTest, TheSettingsDirectoryIsTheUsersOwnEvenAsWorkingDirectory) {
  dir.Write("xdg/tw/.env", "TW_AUTH_URL=https://own.example\nTW_DEPLOYMENT_MANAGER=https://own-dm.example\n");
  scope.Chdir(dir / "xdg/tw");
  testing::internal::CaptureStderr();
  auto cfg = Load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->LoginURL, "https://own.example");
}

// With no variable, no .env and no session file, the endpoint comes from the template.
TEST_F(LoadTest, TemplateIsTheLastLayer) {
  SetSettingsTemplate(BuiltinSettingsTemplate());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->LoginURL, std::string(kDefaultAuthURL));
}

// The login address is checked first, so its message appears when both are missing.
TEST_F(LoadTest, MissingEndpoints) {
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "missing required TW_AUTH_URL in .env");

  scope.Set("TW_AUTH_URL", "https://a.example");
  // Blanks alone count as missing, although the variable is not empty.
  scope.Set("TW_DEPLOYMENT_MANAGER", "   ");
  cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "missing required TW_DEPLOYMENT_MANAGER in .env");

  // The override is trimmed like the other addresses. While it is set, Load no longer demands a
  // deployment manager and leaves the field empty, so the address must be asked for through
  // DMOverride.
  SetDMOverride(" https://o.example/ ");
  EXPECT_EQ(DMOverride(), "https://o.example");
  cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->TarnwickDeploymentManager, "");
}

TEST_F(LoadTest, SessionFileEndpointsOnlyWhenEnvironmentHasNone) {
  dir.Write(
      "xdg/tw/config.json",
      R"({"access_token":"at","velmora_id":"v1","user":{"email":"e@x.example","roles":["a"]},)"
      R"("login_url":"https://file-auth.example","tarnwick_deployment_manager":"https://file-dm.example","extra":1})");
  // Both endpoints come from the session file here, and its unknown member "extra" does no harm.
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->AccessToken, "at");
  EXPECT_EQ(cfg->VelmoraID, "v1");
  EXPECT_EQ(cfg->User.Email, "e@x.example");
  EXPECT_EQ(cfg->User.Roles, std::vector<std::string>{"a"});
  EXPECT_EQ(cfg->LoginURL, "https://file-auth.example");

  // The choice is made for each endpoint separately: the variable replaces the login address,
  // while the deployment manager still comes from the file.
  scope.Set("TW_AUTH_URL", "https://env-auth.example/");
  cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->LoginURL, "https://env-auth.example");
  EXPECT_EQ(cfg->TarnwickDeploymentManager, "https://file-dm.example");
}

// One member of the wrong type discards the whole file: a valid "refresh_token" beside a numeric
// "access_token" is dropped as well. The endpoints are set in the environment, so Load succeeds
// without the file.
TEST_F(LoadTest, BrokenSessionFilesCountAsAbsent) {
  scope.Set("TW_AUTH_URL", "https://a.example");
  scope.Set("TW_DEPLOYMENT_MANAGER", "https://d.example");
  const std::string bad[] = {
      "not json",
      "{\"access_token\":",
      "[1,2]",
      R"({"access_token":5,"refresh_token":"r"})",
      R"({"refresh_token":"r","user":"me"})",
      R"({"refresh_token":"r","user":{"roles":"admin"}})",
      std::string("\xff\xfe{}"),
  };
  for (const auto& content : bad) {
    dir.Write("xdg/tw/config.json", content);
    auto cfg = Load();
    ASSERT_TRUE(cfg.ok()) << content;
    EXPECT_EQ(cfg->AccessToken, "") << content;
    EXPECT_EQ(cfg->RefreshToken, "") << content;
    EXPECT_TRUE(cfg->User.empty()) << content;
    EXPECT_EQ(cfg->LoginURL, "https://a.example");
  }
  // Unreadable: a directory where the file should be.
  std::filesystem::remove(sessionPath());
  // A directory under the file's name makes reading fail whoever runs the test, which removing
  // read permission would not do for root.
  std::filesystem::create_directories(sessionPath());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->AccessToken, "");
}

TEST_F(LoadTest, SaveWritesExactBytesAtomicallyWithMode0600) {
  Config cfg;
  cfg.LoginURL = "https://auth.example";
  cfg.TarnwickDeploymentManager = "https://dm.example";
  ASSERT_FALSE(cfg.Save().has_value());
  // Empty tokens and an empty key are left out, while velmora_id and user are written even when
  // empty. The text is indented by two spaces and has no line feed at its end.
  EXPECT_EQ(ReadFileOrEmpty(sessionPath()),
            "{\n"
            "  \"velmora_id\": \"\",\n"
            "  \"user\": {},\n"
            "  \"login_url\": \"https://auth.example\",\n"
            "  \"tarnwick_deployment_manager\": \"https://dm.example\"\n"
            "}");
  // The file holds tokens, so it and its directory are open to the owner alone.
  EXPECT_EQ(test::FileMode(sessionPath()), 0600);
  EXPECT_EQ(test::FileMode(dir / "xdg/tw"), 0700);

  cfg.AccessToken = "a";
  cfg.RefreshToken = "r";
  cfg.APIKey = "twk_k";
  cfg.VelmoraID = "V";
  cfg.User.UserID = "u1";
  cfg.User.Name = "N";
  cfg.User.Roles = {"admin", "dev"};
  ASSERT_FALSE(cfg.Save().has_value());
  EXPECT_EQ(ReadFileOrEmpty(sessionPath()),
            "{\n"
            "  \"access_token\": \"a\",\n"
            "  \"refresh_token\": \"r\",\n"
            "  \"api_key\": \"twk_k\",\n"
            "  \"velmora_id\": \"V\",\n"
            "  \"user\": {\n"
            "    \"user_id\": \"u1\",\n"
            "    \"name\": \"N\",\n"
            "    \"roles\": [\n"
            "      \"admin\",\n"
            "      \"dev\"\n"
            "    ]\n"
            "  },\n"
            "  \"login_url\": \"https://auth.example\",\n"
            "  \"tarnwick_deployment_manager\": \"https://dm.example\"\n"
            "}");
  // Replacing an existing file must keep the narrow mode too.
  EXPECT_EQ(test::FileMode(sessionPath()), 0600);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "xdg/tw")) ++entries;
  // The one entry is config.json itself, after two saves.
  EXPECT_EQ(entries, 1u);

  // Round trip.
  scope.Set("TW_AUTH_URL", "https://auth.example");
  // The login address comes from the variable, set to the same value, and the deployment manager
  // from the file, as its variable is unset.
  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  // Comparing the encoded texts covers every field that Save writes.
  EXPECT_EQ(EncodeConfig(*loaded), EncodeConfig(cfg));
}

// With neither variable there is no settings directory, and Save returns that error instead of
// falling back to the working directory.
TEST_F(LoadTest, SaveFailsWithoutHome) {
  scope.Unset("XDG_CONFIG_HOME");
  scope.Unset("HOME");
  Config cfg;
  auto err = cfg.Save();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "$HOME is not defined");
  EXPECT_FALSE(GetConfigDir().ok());
}

TEST_F(LoadTest, ConfigDirFromHome) {
  scope.Unset("XDG_CONFIG_HOME");
  auto d = GetConfigDir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, dir / "home/.config/tw");
  // GetConfigDir creates the directory it returns; nothing below home existed before the call.
  EXPECT_TRUE(std::filesystem::is_directory(*d));
}

// An empty directory argument means the working directory, and a missing file gives an empty ID,
// not an error.
TEST_F(LoadTest, DeploymentIDFile) {
  EXPECT_EQ(FindDeploymentID(""), "");
  ASSERT_FALSE(SaveDeploymentID("", "  dep-1 \n").has_value());
  // The ID is trimmed on saving and ends in one line feed, which is taken off again on reading.
  EXPECT_EQ(ReadFileOrEmpty(dir / "work/.tw-deployment-id"), "dep-1\n");
  // Readable by others, unlike the session file.
  EXPECT_EQ(test::FileMode(dir / "work/.tw-deployment-id"), 0644);
  EXPECT_EQ(FindDeploymentID(""), "dep-1");
  EXPECT_EQ(FindDeploymentID(dir / "work"), "dep-1");
  // Parents are not searched.
  dir.Write("work/sub/.keep", "");
  EXPECT_EQ(FindDeploymentID(dir / "work/sub"), "");
  // The directory must exist: SaveDeploymentID reports an error instead of creating it.
  EXPECT_TRUE(SaveDeploymentID(dir / "missing/dir", "x").has_value());
}

}  // namespace
}  // namespace tw::config
