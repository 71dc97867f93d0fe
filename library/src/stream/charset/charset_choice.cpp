#include "stream/charset/charset_choice.hpp"

#include <algorithm>
#include <array>

namespace quillarden::stream {

namespace {

// Converter names, as whatwg_decoder_for gives them.
constexpr std::string_view kWestern = "windows-1252";
constexpr std::string_view kCentral = "windows-1250";
constexpr std::string_view kLatin2 = "ISO-8859-2";
constexpr std::string_view kCyrillic = "windows-1251";
constexpr std::string_view kKoi8r = "KOI8-R";
constexpr std::string_view kLatinCyrillic = "ISO-8859-5";
constexpr std::string_view kGreek = "windows-1253";
constexpr std::string_view kLatinGreek = "ISO-8859-7";
constexpr std::string_view kTurkish = "windows-1254";
constexpr std::string_view kHebrew = "windows-1255";
constexpr std::string_view kLatinHebrew = "ISO-8859-8";
constexpr std::string_view kArabic = "windows-1256";
constexpr std::string_view kLatinArabic = "ISO-8859-6";
constexpr std::string_view kShiftJis = "Shift_JIS";
constexpr std::string_view kEucJp = "EUC-JP";
constexpr std::string_view kGb18030 = "gb18030";
constexpr std::string_view kBig5 = "Big5-HKSCS";
constexpr std::string_view kKorean = "windows-949";

struct DetectorMapping {
  std::string_view detector;
  std::string_view decoder;
};

// ICU's detector answers and the WHATWG decoder each one stands for.
constexpr std::array kDetectorMappings{
    DetectorMapping{"ISO-8859-1", kWestern},       DetectorMapping{"windows-1252", kWestern},
    DetectorMapping{"ISO-8859-2", kLatin2},        DetectorMapping{"windows-1250", kCentral},
    DetectorMapping{"ISO-8859-5", kLatinCyrillic}, DetectorMapping{"windows-1251", kCyrillic},
    DetectorMapping{"KOI8-R", kKoi8r},             DetectorMapping{"ISO-8859-6", kLatinArabic},
    DetectorMapping{"windows-1256", kArabic},      DetectorMapping{"ISO-8859-7", kLatinGreek},
    DetectorMapping{"windows-1253", kGreek},       DetectorMapping{"ISO-8859-8", kLatinHebrew},
    DetectorMapping{"ISO-8859-8-I", kLatinHebrew}, DetectorMapping{"windows-1255", kHebrew},
    DetectorMapping{"ISO-8859-9", kTurkish},       DetectorMapping{"windows-1254", kTurkish},
    DetectorMapping{"Shift_JIS", kShiftJis},       DetectorMapping{"EUC-JP", kEucJp},
    DetectorMapping{"GB18030", kGb18030},          DetectorMapping{"Big5", kBig5},
    DetectorMapping{"EUC-KR", kKorean},
};

struct HintGroup {
  // Two-letter codes, country top-level domains and languages that are no
  // top-level domain of another country, separated by spaces.
  std::string_view codes;
  // The decoders such stations use, most common first.
  std::array<std::string_view, 3> decoders;
};

// A language code that is also another country's domain means that country
// (the hint arrives "as a top-level domain"): uk, be, ar, sr, sl stay Western.
constexpr std::array kHintGroups{
    HintGroup{"ru ua by kz kg tj mn bg mk rs kk", {kCyrillic, kKoi8r, kLatinCyrillic}},
    HintGroup{"pl cz cs sk hu si hr ba ro", {kCentral, kLatin2, {}}},
    HintGroup{"gr cy el", {kGreek, kLatinGreek, {}}},
    HintGroup{"tr az", {kTurkish, {}, {}}},
    HintGroup{"il he iw", {kHebrew, kLatinHebrew, {}}},
    HintGroup{"sa ae eg ma dz tn jo lb sy iq kw qa bh om ye ly sd ir fa", {kArabic, kLatinArabic, {}}},
    HintGroup{"jp ja", {kShiftJis, kEucJp, {}}},
    HintGroup{"cn zh sg", {kGb18030, kBig5, {}}},
    HintGroup{"tw hk mo", {kBig5, kGb18030, {}}},
    HintGroup{"kr ko", {kKorean, {}, {}}},
    HintGroup{"de at ch li lu fr be mc nl es pt it sm va mt uk ie gb dk se no fi is fo gl ad "
              "us ca mx br ar cl pe uy py bo ec ve cr pa gt cu do au nz za en da sv nb nn",
              {kWestern, {}, {}}},
};

bool group_has(const HintGroup& group, std::string_view hint) {
  for (std::size_t at = 0; at + 2 <= group.codes.size(); at += 3) {
    if (group.codes.substr(at, 2) == hint) return true;
  }
  return false;
}

const HintGroup* group_for(const std::optional<std::string>& hint) {
  if (!hint) return nullptr;
  for (const HintGroup& group : kHintGroups) {
    if (group_has(group, *hint)) return &group;
  }
  return nullptr;
}

// Rank of a decoder in the hint's group: 0 for the first; -1 when absent.
int hint_rank(const HintGroup& group, std::string_view decoder) {
  for (std::size_t i = 0; i < group.decoders.size(); ++i) {
    if (!group.decoders[i].empty() && group.decoders[i] == decoder) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::optional<std::string> whatwg_decoder_for(std::string_view detector_name) {
  for (const DetectorMapping& m : kDetectorMappings) {
    if (m.detector == detector_name) return std::string(m.decoder);
  }
  return std::nullopt;
}

std::string choose_decoder(std::span<const platform::icu::CharsetCandidate> candidates,
                           const std::optional<std::string>& hint) {
  const HintGroup* group = group_for(hint);
  std::optional<std::string> top;
  int top_confidence = 0;
  std::optional<std::string> hinted;
  int hinted_confidence = 0;
  int hinted_rank = 0;
  for (const auto& candidate : candidates) {
    std::optional<std::string> decoder = whatwg_decoder_for(candidate.name);
    if (!decoder) continue;
    if (!top || candidate.confidence > top_confidence) {
      top = decoder;
      top_confidence = candidate.confidence;
    }
    if (group == nullptr) continue;
    const int rank = hint_rank(*group, *decoder);
    if (rank < 0) continue;
    // Equal confidence: the group's order decides (KOI8-R and ISO-8859-5
    // often tie on short Russian titles, and KOI8-R is far more common).
    if (!hinted || candidate.confidence > hinted_confidence ||
        (candidate.confidence == hinted_confidence && rank < hinted_rank)) {
      hinted = decoder;
      hinted_confidence = candidate.confidence;
      hinted_rank = rank;
    }
  }
  if (hinted && hinted_confidence + kHintMargin >= top_confidence) return *hinted;
  if (top) return *top;
  if (group != nullptr) return std::string(group->decoders[0]);
  return std::string(kWestern);
}

}  // namespace quillarden::stream
