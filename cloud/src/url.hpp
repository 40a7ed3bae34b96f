#pragma once
// URL texts as the remote-data code handles them: `s3://` rewriting, the header
// cache key, and the redaction that keeps signed queries out of every message.

#include <string>
#include <string_view>

namespace velmora::cloud {

// The public object store, addressed virtual-hosted style: s3://bucket/key is
// read as https://bucket.<host>/key.
inline constexpr std::string_view kObjectStoreEndpoint = "https://s3.amazonaws.com";

// "s3://bucket/key" -> "<scheme>://bucket.<host>/key" for the endpoint
// "<scheme>://<host>" (an empty key keeps the trailing "/"); any other text,
// and "s3://bucket" without a "/", unchanged.
std::string normalize_url(std::string_view url,
                          std::string_view object_store = kObjectStoreEndpoint);

// The text before the first "?", or all of it.
std::string_view without_query(std::string_view url);

// The URL with its query (if any) replaced by "?<redacted>", for messages.
std::string redact_url(std::string_view url);

// `text` with every occurrence of `url`'s query replaced by "<redacted>", for
// texts that a library built around the URL (its own error messages).
std::string scrub_query(std::string text, std::string_view url);

}  // namespace velmora::cloud
