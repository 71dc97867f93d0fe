/*
 * Checks how a two-letter hint for guessing a metadata charset is derived from a station's host
 * name, or failing that from the user's locale. The locale tests change the environment of the
 * whole process and do not restore it, so each one sets or clears the four variables it depends on
 * before reading them.
 */
#include "stream/charset/charset_hint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/locale.hpp"

using namespace quillarden;
using namespace quillarden::stream;

TEST(CharsetHint, HostGivesItsCountryCodeUnlessItIsSoldAsAGenericName) {
  const struct {
    const char* host;
    std::optional<std::string> hint;
  } cases[] = {
      {"radio.example.de", "de"}, {"stream.example.fm", std::nullopt}, {"a.example.tv", std::nullopt},
      {"a.example.ws", std::nullopt}, {"a.example.com", std::nullopt}, {"a.example.jp", "jp"},
      {"127.0.0.1", std::nullopt}, {"[::1]", std::nullopt}, {"pl", "pl"},
      {"a.example.d3", std::nullopt}, {"a.example.", std::nullopt},
  };
  // The hint is the last label only when it is two letters: "d3", the empty label after a trailing
  // dot and IP addresses give none, while a bare "pl" counts.
  for (const auto& c : cases) EXPECT_EQ(host_tld_hint(c.host), c.hint) << c.host;
}

TEST(CharsetHint, LocaleGivesItsTwoLetterLanguage) {
  const struct {
    std::vector<std::string> locales;
    std::optional<std::string> hint;
  } cases[] = {
      {{"de-AT"}, "de"}, {{"pt-BR", "en-US"}, "pt"}, {{"C"}, std::nullopt}, {{"POSIX"}, std::nullopt},
      {{"FR"}, "fr"}, {{"ast-ES"}, std::nullopt}, {{}, std::nullopt}, {{"en@euro"}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_tld_hint(c.locales), c.hint);
}

TEST(CharsetHint, PreferredLocalesComeFromTheEnvironmentInOrder) {
  // A null argument unsets its variable, whereas "" sets it to an empty value, so both states can
  // be tested apart.
  const auto with_env = [](const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
    const auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LANGUAGE", language);
    set("LC_ALL", lc_all);
    set("LC_MESSAGES", lc_messages);
    set("LANG", lang);
    return platform::preferred_locales();
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(with_env(nullptr, nullptr, nullptr, "pt_BR.UTF-8"), V{"pt-BR"});
  // LANGUAGE yields de-AT and fr, with its empty and repeated entries dropped; the unset LC_ALL
  // adds nothing; LC_MESSAGES yields C; LANG loses its encoding and modifier.
  EXPECT_EQ(with_env("de_AT:fr::de_AT", nullptr, "C.UTF-8", "en_US.UTF-8@euro"), (V{"de-AT", "fr", "C", "en-US"}));
  EXPECT_EQ(with_env(nullptr, "", nullptr, "C.UTF-8"), V{"C"});
  EXPECT_EQ(with_env(nullptr, nullptr, nullptr, nullptr), V{});
  EXPECT_EQ(locale_tld_hint(with_env(nullptr, nullptr, nullptr, "de_AT.UTF-8")), "de");
  EXPECT_EQ(locale_tld_hint(with_env(nullptr, nullptr, nullptr, "C.UTF-8")), std::nullopt);
}

TEST(CharsetHint, AddressHostFirstThenTheLocale) {
  // With these cleared, LANG alone decides the fallback.
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(metadata_tld_hint("http://Radio.Example.DE:8000/live"), "de");
  EXPECT_EQ(metadata_tld_hint("http://radio.example.fm/live"), "pt");
  EXPECT_EQ(metadata_tld_hint("http://127.0.0.1:8000/live"), "pt");
  EXPECT_EQ(metadata_tld_hint("not an address"), "pt");
  // With neither a usable host label nor a language in the locale, there is no hint.
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(metadata_tld_hint("http://radio.example.fm/live"), std::nullopt);
}
