/*
 * Maps each metadata source to its fixed report name, with "icy" for a value outside the
 * enumerators.
 */
#include "quillarden/events.hpp"

namespace quillarden {

const char* report_name(MetadataSource source) {
  switch (source) {
    case MetadataSource::Icy:
      return "icy";
    case MetadataSource::Id3v2:
      return "id3v2";
    case MetadataSource::Id3v1:
      return "id3v1";
    case MetadataSource::HlsPlaylist:
      return "hls_playlist";
  }
  return "icy";
}

}  // namespace quillarden
