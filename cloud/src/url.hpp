#pragma once
// URL texts as the remote-data code handles them: `s3://` rewriting, the header
// cache key, the resolution of relative links, and the redaction that keeps a
// URL's secrets (user information, signed queries, fragments) out of every
// message.

#include <initializer_list>
#include <span>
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

// Whether the text starts with a scheme ("letter *(letter / digit / + - .)" and ":").
bool has_scheme(std::string_view url);
// Why a link is not requested, or nothing when it is: only http and https
// (in any case), written "scheme://authority" with an authority. The HTTP
// library also reads "http:/host/x" and "http:///host/x" as "http://host/x";
// the secrets of such a link would be read one way when it is requested and
// another way when they are kept out of messages, so it is refused.
std::string_view refusal_of(std::string_view url);
// Whether the link is requested: refusal_of has nothing against it.
bool is_http_url(std::string_view url);

// `reference` resolved against the absolute URL `base` as RFC 3986 (5.2)
// resolves URI references: "../b/x.tif" against "https://h/a/c/page" gives
// "https://h/a/b/x.tif".
std::string resolve_reference(std::string_view base, std::string_view reference);

// For messages: the URL with its user information replaced by "<redacted>@",
// and its query, or its fragment when it has no query, by "?<redacted>" or
// "#<redacted>".
std::string redact_url(std::string_view url);

// `text` with every URL in it (from its "://" to the next blank, quote or
// bracket) redacted as `redact_url` does: for texts that may quote links.
std::string redact_urls(std::string text);

// `text` with every occurrence of `url`'s secrets replaced by "<redacted>",
// for texts built around the URL by others (a library's error messages, what
// a server wrote back): its user information, user name and password, as
// written, percent-decoded and as Basic credentials (base64, padded or not,
// standard or URL-safe), and its query and fragment, their "&"-separated
// pieces and the pieces' values, as written and percent-decoded. Each is
// found also where the server quoted it otherwise (redact_occurrences):
// form-decoded ("+" as a blank), JSON-escaped, as HTML character references,
// percent-encoded once or twice, upper- or lower-cased, read as Latin-1
// (ISO-8859-1 or windows-1252), or cut short where the text or its line
// ends, before an ellipsis, or before only what servers append to a cut text
// (blanks, closing quotes and brackets, end tags, also as HTML writes them;
// cut_trailer.hpp), and then wherever else that start stands. Secrets of
// one or two characters are left alone: they would match ordinary words.
std::string scrub_secrets(std::string_view text, std::string_view url);
// The same for the secrets of several URLs at once. The result is made from
// the start and ends once it holds `enough` bytes: a caller that shows only
// the start of a long text scrubs only that much. Secrets that add up to
// more than any link holds (over 1 MiB) leave nothing of the text but
// "<redacted>".
std::string scrub_secrets(std::string_view text, std::span<const std::string_view> urls,
                          std::size_t enough = std::string::npos);
std::string scrub_secrets(std::string_view text, std::initializer_list<std::string_view> urls,
                          std::size_t enough = std::string::npos);

}  // namespace velmora::cloud
