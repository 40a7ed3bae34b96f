// The pure pieces of the remote COG reader: error texts, URL handling, retry
// waits, range merging, tile selection, codecs, predictors, sample decoding,
// the LRU cache and header parsing from bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "cloud/src/cache.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/cog_header.hpp"
#include "cloud/src/decompress.hpp"
#include "cloud/src/ranged_read.hpp"
#include "cloud/src/retry_after.hpp"
#include "cloud/src/sample_decode.hpp"
#include "cloud/src/text.hpp"
#include "cloud/src/tile_index.hpp"
#include "cloud/src/url.hpp"
#include "tiff_fixtures.hpp"

namespace velmora::cloud {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CloudError, DisplayTexts) {
  EXPECT_EQ(CloudError::http("boom").display(), "HTTP error: boom");
  EXPECT_EQ(CloudError::http_status(503, "https://h/x").display(), "HTTP 503 fetching https://h/x");
  EXPECT_EQ(CloudError::unsupported_data_type(12, 1).display(),
            "unsupported data type: bits_per_sample=12, sample_format=1");
  EXPECT_EQ(CloudError::core(Error::invalid_parameter("radius", "0", "must be positive")).display(),
            "core error: " + Error::invalid_parameter("radius", "0", "must be positive").display());
  EXPECT_EQ(CloudError::no_ifd().display(), "no IFD entries found in TIFF");
  EXPECT_EQ(CloudError::bbox_outside().display(), "bbox does not intersect raster extent");
  EXPECT_EQ(CloudError::http("a\"b").debug(), "Http { status: None, msg: \"a\\\"b\" }");
}

TEST(Url, NormaliseAndKey) {
  EXPECT_EQ(normalize_url("s3://b/a/b.tif"), "https://b.s3.amazonaws.com/a/b.tif");
  EXPECT_EQ(normalize_url("s3://b/"), "https://b.s3.amazonaws.com/");
  EXPECT_EQ(normalize_url("s3://b"), "s3://b");
  EXPECT_EQ(normalize_url("S3://b/k"), "S3://b/k");
  EXPECT_EQ(normalize_url("s3://b/k", "http://localhost:8080"), "http://b.localhost:8080/k");
  EXPECT_EQ(without_query("https://h/x.tif?sig=1"), "https://h/x.tif");
}

TEST(Url, SecretsAreRedacted) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://h/x.tif", "https://h/x.tif"},
      {"https://h/x.tif?st=1&sig=abc", "https://h/x.tif?<redacted>"},
      {"https://h/x.tif#frag=1", "https://h/x.tif#<redacted>"},
      {"https://h/x.tif?sig=1#frag", "https://h/x.tif?<redacted>"},
      {"http://user:PASSW0RD@h:8080/x.tif", "http://<redacted>@h:8080/x.tif"},
      {"http://a@b:c@h/x?q=1#f", "http://<redacted>@h/x?<redacted>"},
      {"http://h/x@y.tif", "http://h/x@y.tif"},  // an "@" in the path is no user
      {"h/x?q", "h/x?<redacted>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
    // In a text, each URL is redacted alike, and redacting twice changes nothing.
    const std::string text = std::string("fetching ") + c.url + " (x)";
    const std::string once = redact_urls(text);
    if (std::string_view(c.url).find("://") != std::string_view::npos) {
      EXPECT_EQ(once, std::string("fetching ") + c.shown + " (x)");
    }
    EXPECT_EQ(redact_urls(once), once);
  }
  EXPECT_EQ(redact_urls("a http://h/a?x=1 and https://u:p@g/b#y=2"),
            "a http://h/a?<redacted> and https://<redacted>@g/b#<redacted>");
  EXPECT_EQ(redact_urls("no url? none"), "no url? none");

  EXPECT_EQ(scrub_secrets("failed: https://h/x?sig=secret1 and sig=secret1", "https://h/x?sig=secret1"),
            "failed: https://h/x?<redacted> and <redacted>");
  EXPECT_EQ(scrub_secrets("Could not resolve host: user:PASSW0RD and PASSW0RD",
                          "http://user:PASSW0RD@host/x#frag=secret"),
            "Could not resolve host: <redacted> and <redacted>");
  EXPECT_EQ(scrub_secrets("at frag=secret", "http://h/x#frag=secret"), "at <redacted>");
  // Pieces that occur in "<redacted>" itself, or overlap, are replaced once (a
  // redirect loop on "?a=1&red" once grew "Maximum (10) redirects" for ever).
  EXPECT_EQ(scrub_secrets("Maximum (10) redirects followed", "https://h/x?a=1&red"),
            "Maximum (10) <redacted>irects followed");
  EXPECT_EQ(scrub_secrets("x abcdef y", "https://h/?abcd&cdef"), "x <redacted> y");

  // What a server may echo of a request: the credentials as sent (Basic, the
  // base64 of the decoded "name:password", as Python's base64 module gives
  // it), decoded, or as written; a query value alone, decoded.
  const std::pair<const char*, const char*> echoes[] = {
      {"Authorization: Basic dXNlcjpQQVNTVzBSRA==", "http://user:PASSW0RD@h/x"},
      {"Authorization: Basic dXNAZXI6cEBzczp3b3Jk", "http://us%40er:p%40ss%3Aword@h/x"},
      {"password p@ss:word", "http://us%40er:p%40ss%3Aword@h/x"},
      {"user us@er", "http://us%40er:p%40ss%3Aword@h/x"},
      {"Authorization: Basic dG9rOg==", "http://tok@h/x"},  // a name alone is sent as "tok:"
      {"{\"token\": \"abc/def\"}", "https://h/s?token=abc%2Fdef&x=1"},
      {"GET /s?token=abc%2Fdef&x=1", "https://h/s?token=abc%2Fdef&x=1"},
  };
  for (const auto& [echo, url] : echoes) {
    const std::string scrubbed = scrub_secrets(echo, url);
    EXPECT_NE(scrubbed.find("<redacted>"), std::string::npos) << echo;
    for (const char* secret : {"dXNlcjpQQVNTVzBSRA", "dXNAZXI6cEBzczp3b3Jk", "p@ss", "us@er",
                               "dG9rOg", "abc/def", "abc%2Fdef"})
      EXPECT_EQ(scrubbed.find(secret), std::string::npos) << echo << " -> " << scrubbed;
  }
  // The secrets of several links at once, each occurrence replaced once.
  EXPECT_EQ(scrub_secrets("a=secret1 and b=secret2",
                          {"https://h/?a=secret1", "https://g/?b=secret2"}),
            "<redacted> and <redacted>");
  // Made from the start, holding one occurrence per piece: a text dense with
  // one secret is one "<redacted>", and a caller that wants only the start
  // gets the start of the whole result.
  EXPECT_EQ(scrub_secrets(std::string(1 << 20, 'a'), "http://u:aaaaaaaaaaaa@h/"), "<redacted>");
  const std::string long_text = "sig=abc x " + std::string(1 << 20, 'y') + " sig=abc";
  const std::string whole = scrub_secrets(long_text, {"https://h/?sig=abc"});
  EXPECT_EQ(whole, "<redacted> x " + std::string(1 << 20, 'y') + " <redacted>");
  EXPECT_EQ(scrub_secrets(long_text, {"https://h/?sig=abc"}, 16), whole.substr(0, 16));
  EXPECT_EQ(percent_decode("a%2Fb%2fc%zz%4"), "a/b/c%zz%4");
}

// What servers do to a request they quote back: each secret is found in
// each form. The Basic credentials of "us@er:pa~ss word" are
// "dXNAZXI6cGF+c3Mgd29yZA==" (Python's base64 module); the key is U+1F511.
TEST(Url, SecretsInTheFormsServersEchoThem) {
  const char* url = "http://us%40er:pa~ss%20word@h/s?token=T0KEN123&sig=a+b/c%3C%3D";
  const char* key = "https://h/?k=%F0%9F%94%91key";
  const char* short_ones = "http://ab:cd@h/?x=yz";
  const char* jwt = "https://h/?t=eyJh.bGc_i9";
  const char* blanks = "https://h/?k=ab%0Acd%09ef%3A";
  const char* glued = "https://h/?s=1b2c3d4e5f6a%2Fzz&t=b2c3d4e5f6a%2Fzz";
  const char* latin = "http://u:p%C3%A4ssw%C3%B6rd%E2%82%AC42@h/";  // "p\u00e4ssw\u00f6rd\u20ac42"
  const char* letters = "https://h/?t=t%C3%B6ken%C3%BC123&u=%C3%BF%C5%80%C4%81123&v=%C4%B1stanbul";
  // "\u0142\u0107\u0119\u015b\u0105\u20ac\u0141\u2019": bytes that windows-1252 reads as signs;
  // "\u0141\u014d\u014f\u0150\u015d\u20ac": the five bytes it leaves unassigned;
  // "\u014a\u014c\u014e\u015f": bytes it reads as the letters \u0160 \u0152 \u017d \u0178.
  const char* signs = "http://u:%C5%82%C4%87%C4%99%C5%9B%C4%85%E2%82%AC%C5%81%E2%80%99@h/";
  const char* unassigned = "http://u:%C5%81%C5%8D%C5%8F%C5%90%C5%9D%E2%82%AC@h/";
  const char* capitals = "http://u:%C5%8A%C5%8C%C5%8E%C5%9F@h/";
  const char* key23 = "https://h/?key=Zq8rT2vW9xY4bN7mK3pL5sQ";  // a value of 23 characters
  const char* next = "https://h/?next=https://other.example/p";
  // Secrets that hold "&" or "=", typed as such or percent-encoded.
  const char* password_amp = "http://u:Xq7Lm2Pz&9Wk4Rt5Yh@h/";
  const char* password_amp_typed = "http://u:Xq7Lm2Pz%269Wk4Rt5Yh@h/";
  const char* password_equals = "http://u:Xq7L=m2Pz9Wk4Rt5Yh@h/";
  const char* value_equals = "https://h/?key=Xq7L=m2Pz9Wk4Rt5Yh&n=1";
  const char* value_equals_typed = "https://h/?key=Xq7L%3Dm2Pz9Wk4Rt5Yh&n=1";
  struct Case {
    const char* echo;
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"sig a b/c<=", url, "sig <redacted>"},  // form-decoded: "+" as a blank
      {"\"sig\": \"a+b\\/c\\u003c=\"", url, "\"sig\": \"<redacted>\""},  // JSON "\/", "\u003c"
      {"token=T0KEN123\\u0026sig=a+b/c\\u003C\\u003D", url, "<redacted>"},
      {"\\u0054\\u0030\\u004B\\u0045\\u004E\\u0031\\u0032\\u0033", url, "<redacted>"},  // letters too
      {"\\ud83d\\udd11key", key, "<redacted>"},  // a surrogate pair
      {"token=T0KEN123&amp;sig=a+b/c&lt;=", url, "<redacted>"},  // HTML references
      {"pa&#126;ss&#x20;word, us&#X40;er", url, "<redacted>, <redacted>"},
      {"&#x1F511;key &#128273;key", key, "<redacted> <redacted>"},
      {"Basic dXNAZXI6cGF%2Bc3Mgd29yZA%3D%3D", url, "Basic <redacted>"},  // percent-encoded
      {"token%253dT0KEN123%2526sig", url, "<redacted>%2526sig"},          // twice, lower-case hex
      {"%255Cu0054%255Cu0030KEN123", url, "<redacted>"},                  // twice, then JSON
      {"AUTHORIZATION: BASIC DXNAZXI6CGF+C3MGD29YZA==", url, "AUTHORIZATION: BASIC <redacted>"},
      {"token=t0ken123", url, "<redacted>"},
      {"Basic dXNAZXI6cGF+c3Mgd29yZA", url, "Basic <redacted>"},  // no padding
      {"Basic dXNAZXI6cGF-c3Mgd29yZA==", url, "Basic <redacted>"},  // URL-safe
      {"Basic dXNAZXI6cGF-c3Mgd29yZA.", url, "Basic <redacted>."},
      // The text keeps its own escapes; broken ones are plain text.
      {"a\\/b &amp; 100% T0KEN123!", url, "a\\/b &amp; 100% <redacted>!"},
      {"\\ud83dT0KEN123 &#xZZ; &#; \\u00", url, "\\ud83d<redacted> &#xZZ; &#; \\u00"},
      // Secrets of one or two characters would match ordinary words; the
      // Basic credentials made of them are long enough.
      {"ab cd yz AB", short_ones, "ab cd yz AB"},
      {"Basic YWI6Y2Q=", short_ones, "Basic <redacted>"},
      // HTML5 names of ASCII signs, in any case; names that stand for no
      // ASCII sign, and names longer than any, stay as written.
      {"token&equals;T0KEN123&AMP;sig&equals;a&plus;b&sol;c&lt;&EQUALS;", url, "<redacted>"},
      {"eyJh&period;bGc&lowbar;i9 eyJh&PERIOD;bGc&UnderBar;i9", jwt, "<redacted> <redacted>"},
      {"ab&NewLine;cd&Tab;ef&colon;", blanks, "<redacted>"},
      {"us&commat;er&colon;pa~ss word", url, "<redacted>"},
      {"eyJh&period;bGc&DiacriticalGraves;i9 &Tilde;", jwt, "eyJh&period;bGc&DiacriticalGraves;i9 &Tilde;"},
      // Bytes before a secret that make an escape of its first bytes, in the
      // text or once decoded: "%1b", "\\b" (a JSON backspace), "%251b" ("%1b"
      // once decoded, before "\\/"). A broken escape shows what it holds.
      {"rate=5%1b2c3d4e5f6a\\/zz", glued, "rate=5%<redacted>"},
      {"x\\b2c3d4e5f6a\\/zz", glued, "x\\<redacted>"},
      {"%251b2c3d4e5f6a%5C/zz", glued, "%25<redacted>"},
      {"%%31b2c3d4e5f6a%2fzz &#x31b2c3d4e5f6a/zz", glued, "%<redacted> &#x3<redacted>"},
      // Latin-1 read as UTF-8 (U+0082 for the byte 0x82), in either case;
      // letters of Latin-1 and Latin Extended-A in either case.
      {"p\u00c3\u00a4ssw\u00c3\u00b6rd\u00e2\u0082\u00ac42", latin, "<redacted>"},
      {"P\u00c3\u00a4SSW\u00c3\u00b6RD\u00c2\u0082\u00ac" "42", latin, "<redacted>"},
      {"T\u00d6KEN\u00dc" "123 \u0178\u013f\u0100" "123", letters, "<redacted> <redacted>"},
      {"\u0130stanbul", letters, "\u0130stanbul"},  // the capital dotted I has no one-letter small form
      // UTF-8 read as windows-1252 (the web's "latin1"), in either case.
      {"password \u00c5\u201a\u00c4\u2021\u00c4\u2122\u00c5\u203a"
       "\u00c4\u2026\u00e2\u201a\u00ac\u00c5\u0081\u00e2\u20ac\u2122 refused",
       signs, "password <redacted> refused"},
      {"\u00c5\u201a\u00c4\u2021\u00c4\u2122\u00c5\u203a"
       "\u00c4\u2026\u00c2\u201a\u00ac\u00c5\u0081\u00c2\u20ac\u2122",
       signs, "<redacted>"},
      {"\u00c5\u0081\u00c5\u008d\u00c5\u008f\u00c5\u0090\u00c5\u009d\u00e2\u201a\u00ac", unassigned,
       "<redacted>"},
      {"\u00e5\u0161\u00e5\u0153\u00e5\u017e\u00e5\u00ff \u00c5\u0160\u00c5\u0152\u00c5\u017d\u00c5\u0178",
       capitals, "<redacted> <redacted>"},
      // A text cut inside a secret shows its start: redacted where the text
      // ends or stops before an ellipsis once it is 8 characters, or half of
      // a shorter secret (T0KEN123: 4; the Basic credentials: 8). The start
      // of a "name=value" piece is a name.
      {"GET /s?token=T0KEN1", url, "GET /s?token=<redacted>"},
      {"token=T0KE", url, "token=<redacted>"},
      {"token=T0K", url, "token=T0K"},
      {"token=T0KEN1 HTTP/1.1", url, "token=T0KEN1 HTTP/1.1"},
      {"token=T0KEN1... (cut)", url, "token=<redacted>... (cut)"},
      {"token=T0KEN1\u2026\"}", url, "token=<redacted>\u2026\"}"},
      {"token=t0ken1\\u2026", url, "token=<redacted>\\u2026"},
      {"token%3DT0KEN1%E2%80%A6", url, "token%3D<redacted>%E2%80%A6"},
      {"Basic dXNAZXI", url, "Basic dXNAZXI"},
      {"Basic dXNAZXI6", url, "Basic <redacted>"},
      {"Basic dXNAZXI6cGF+c3Mgd29y...", url, "Basic <redacted>..."},
      {"\"sig\": \"a+b\\/c\\u003c...", url, "\"sig\": \"<redacted>..."},
      {"a new token", url, "a new token"},
      {"sig=a+b/c<...", url, "sig=<redacted>..."},
      // What servers append to a cut text, up to the end of the text or of
      // its line, shows the cut too: blanks, line ends, closing quotes and
      // brackets, end tags, ellipses; also escaped.
      {"key=Zq8rT2vW9xY4bN7mK3\nat line 2", key23, "key=<redacted>\nat line 2"},
      {"key=Zq8rT2vW9xY4bN7mK3\r\n", key23, "key=<redacted>\r\n"},
      {"key=Zq8rT2vW9xY4bN7mK3 \t", key23, "key=<redacted> \t"},
      {"{\"key\": \"Zq8rT2vW9xY4bN7mK3\"}", key23, "{\"key\": \"<redacted>\"}"},
      {"<Key>Zq8rT2vW9xY4bN7mK3</Key ></Error>", key23, "<Key><redacted></Key ></Error>"},
      {"Zq8rT2vW9xY4bN7mK3&HELLIP; (more)", key23, "<redacted>&HELLIP; (more)"},
      {"Zq8rT2vW9xY4bN7mK3[...]", key23, "<redacted>[...]"},
      {"Zq8rT2vW9xY4bN7mK3 ... (more)", key23, "<redacted> ... (more)"},
      {"Zq8rT2vW9xY4bN7mK3..", key23, "<redacted>.."},
      {"\u201cZq8rT2vW9xY4bN7mK3\u201d \u00bb\n", key23, "\u201c<redacted>\u201d \u00bb\n"},
      {"Zq8rT2vW9xY4bN7mK3</Ke", key23, "<redacted></Ke"},  // the text ends inside a tag
      {"\"key=Zq8rT2vW9xY4bN7mK3\\n\\tat line 2\"", key23, "\"key=<redacted>\\n\\tat line 2\""},
      {"key%3DZq8rT2vW9xY4bN7mK3%0Anext", key23, "key%3D<redacted>%0Anext"},
      {"Zq8rT2vW9xY4bN7mK3&quot;&#x7D;&#8230;", key23, "<redacted>&quot;&#x7D;&#8230;"},
      // As HTML pages and sentences write them: the named references of the
      // signs, "<br>" for a line end, a full stop after the closing quote,
      // ".." and "[..]" as ellipses.
      {"&ldquo;Zq8rT2vW9xY4bN7mK3&rdquo;", key23, "&ldquo;<redacted>&rdquo;"},
      {"&laquo;Zq8rT2vW9xY4bN7mK3&RAQUO;</p>\n<p>next", key23, "&laquo;<redacted>&RAQUO;</p>\n<p>next"},
      {"&lsquo;Zq8rT2vW9xY4bN7mK3&rsquo;<br>next", key23, "&lsquo;<redacted>&rsquo;<br>next"},
      {"Zq8rT2vW9xY4bN7mK3<br />\nTry again", key23, "<redacted><br />\nTry again"},
      {"Zq8rT2vW9xY4bN7mK3<BR>Try again", key23, "<redacted><BR>Try again"},
      {"Zq8rT2vW9xY4bN7mK3 <br/>Try again", key23, "<redacted> <br/>Try again"},
      {"Zq8rT2vW9xY4bN7mK3 [&hellip;] rejected", key23, "<redacted> [&hellip;] rejected"},
      {"Zq8rT2vW9xY4bN7mK3&Mldr; rejected", key23, "<redacted>&Mldr; rejected"},
      {"Zq8rT2vW9xY4bN7mK3&nbsp;\nTry again", key23, "<redacted>&nbsp;\nTry again"},
      {"Invalid key \"Zq8rT2vW9xY4bN7mK3\".", key23, "Invalid key \"<redacted>\"."},
      {"Invalid key (Zq8rT2vW9xY4bN7mK3). Try again.", key23, "Invalid key (<redacted>). Try again."},
      {"<b>Zq8rT2vW9xY4bN7mK3</b>. Try again.", key23, "<b><redacted></b>. Try again."},
      {"Zq8rT2vW9xY4bN7mK3.. rejected", key23, "<redacted>.. rejected"},
      {"Zq8rT2vW9xY4bN7mK3[..] rejected", key23, "<redacted>[..] rejected"},
      {"\"Zq8rT2vW9xY4bN7mK3\\u003cbr /\\u003e\"", key23, "\"<redacted>\\u003cbr /\\u003e\""},
      // Once a start is shown cut, its other copies in the text are too.
      {"got \"Zq8rT2vW9xY4bN7mK3\" expected \"Zq8rT2vW9xY4bN7mK3\"", key23,
       "got \"<redacted>\" expected \"<redacted>\""},
      {"Zq8rT2vW9xY4bN7mK3 and Zq8r%54%32vW9xY4bN7mK3\n", key23, "<redacted> and <redacted>\n"},
      // Secrets that hold "&" or "=" are secrets all the same; a query and its
      // "name=value" pieces begin with a name.
      {"password Xq7Lm2Pz&9Wk...", password_amp, "password <redacted>..."},
      {"password Xq7Lm2Pz&amp;9Wk...", password_amp, "password <redacted>..."},
      {"password Xq7Lm2Pz&9Wk...", password_amp_typed, "password <redacted>..."},
      {"password Xq7Lm2Pz%269Wk...", password_amp_typed, "password <redacted>..."},
      {"password Xq7L=m2Pz9W...", password_equals, "password <redacted>..."},
      {"GET /?key=Xq7L=m2Pz9Wk...", value_equals, "GET /?key=<redacted>..."},
      {"GET /?key=Xq7L%3Dm2Pz9Wk...", value_equals_typed, "GET /?key=<redacted>..."},
      {"key Xq7L=m2Pz9Wk...", value_equals_typed, "key <redacted>..."},
      {"token=T0\n", url, "token=T0\n"},
      // Followed by anything else on its line, a start is ordinary text: a
      // value that begins with "https://" hides no other link.
      {"Zq8rT2vW9xY4bN7mK3 and more", key23, "Zq8rT2vW9xY4bN7mK3 and more"},
      {"Zq8rT2vW9xY4bN7mK3. Next", key23, "Zq8rT2vW9xY4bN7mK3. Next"},
      {"Zq8rT2vW9xY4bN7mK3.", key23, "Zq8rT2vW9xY4bN7mK3."},  // a full stop
      {"Zq8rT2vW9xY4bN7mK3.5 more", key23, "Zq8rT2vW9xY4bN7mK3.5 more"},
      {"Zq8rT2vW9xY4bN7mK3&rdquo; said", key23, "Zq8rT2vW9xY4bN7mK3&rdquo; said"},
      {"Zq8rT2vW9xY4bN7mK3<b>bold</b>", key23, "Zq8rT2vW9xY4bN7mK3<b>bold</b>"},
      {"Zq8rT2vW9xY4bN7mK3&nbsp;and", key23, "Zq8rT2vW9xY4bN7mK3&nbsp;and"},
      {"\"Zq8rT2vW9xY4bN7mK3\" is <b>Zq8rT2vW9xY4bN7mK3</b>, see", key23,
       "\"Zq8rT2vW9xY4bN7mK3\" is <b>Zq8rT2vW9xY4bN7mK3</b>, see"},
      {"see https://docs.example/help\nor \"https://\" (none)", next,
       "see https://docs.example/help\nor \"https://\" (none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_secrets(c.echo, c.url), c.shown) << c.echo;
}

// Hostile bodies: long runs of escapes, broken or nested, and of near misses
// are read once, in time linear in their length; a caller that wants only the
// start of the result gets the start of the whole result.
TEST(Url, ScrubbingLongHostileTexts) {
  const char* url = "http://us%40er:pa~ss%20word@h/s?token=T0KEN123&sig=a+b/c%3C%3D";
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::size_t n = 1 << 16;
  struct Case {
    std::string text, shown;
    // What the first 64 bytes show, when not the start of `shown`: a start
    // whose trailer runs on past them counts as cut there, and a cut seen
    // only further on does not reach back into them.
    std::string start_shown = {};
  };
  const Case cases[] = {
      {repeat("%25", n) + " T0KEN123", repeat("%25", n) + " <redacted>"},
      {repeat("&#x", n) + "T0KEN123", repeat("&#x", n) + "<redacted>"},
      {repeat("\\ud800", n) + "T0KEN123", repeat("\\ud800", n) + "<redacted>"},
      // The last is cut, so all are.
      {repeat("T0KEN12 ", n), repeat("<redacted> ", n), repeat("T0KEN12 ", 9)},
      {repeat("%2554%2530KEN123", n), "<redacted>"},  // one secret, dense and encoded twice
      // Starts of a secret, each followed by what a server appends to a cut
      // text, then by more text or by a line end far away.
      {repeat("T0KEN12</a> ", n), repeat("<redacted></a> ", n), repeat("T0KEN12</a> ", 6)},
      {repeat("T0KEN12&rdquo;&nbsp;&Hellip", n), repeat("<redacted>&rdquo;&nbsp;&Hellip", n),
       repeat("T0KEN12&rdquo;&nbsp;&Hellip", 3)},
      {repeat("T0KEN12<br /", n), repeat("<redacted><br /", n), repeat("T0KEN12<br /", 6)},
      {"T0KEN12" + repeat(" ", n) + "x", "T0KEN12" + repeat(" ", n) + "x",
       "<redacted>" + repeat(" ", 64)},
      {"T0KEN12" + repeat(" ", n) + "\n", "<redacted>" + repeat(" ", n) + "\n"},
      {"T0KEN12" + repeat("&nbsp;", n) + "\n", "<redacted>" + repeat("&nbsp;", n) + "\n"},
      {"{\"a\": \"T0KEN12\"" + repeat(" ", 3000) + ", \"b\": 1}",
       "{\"a\": \"T0KEN12\"" + repeat(" ", 3000) + ", \"b\": 1}", "{\"a\": \"<redacted>\"" + repeat(" ", 64)},
  };
  for (const Case& c : cases) {
    const std::string whole = scrub_secrets(c.text, url);
    EXPECT_EQ(whole, c.shown) << c.shown.substr(0, 40);
    const std::string start = scrub_secrets(c.text, {url}, 64);
    EXPECT_GE(start.size(), std::min<std::size_t>(64, whole.size()));
    const std::string& expected = c.start_shown.empty() ? whole : c.start_shown;
    EXPECT_EQ(expected.substr(0, start.size()), start) << c.shown.substr(0, 40);
  }
  // Secrets larger than any link's are not matched: nothing of the text is shown.
  EXPECT_EQ(scrub_secrets("a text", "https://h/?q=" + std::string(1 << 20, 'x')), "<redacted>");
}

TEST(Url, SchemesAndReferences) {
  EXPECT_TRUE(is_http_url("http://h/x"));
  EXPECT_TRUE(is_http_url("HTTPS://h/x"));
  for (const char* other : {"127.0.0.1:8080/x.tif", "localhost:8080/x.tif", "ftp://h/x",
                            "file:///etc/passwd", "", "//h/x", " http://h/x"})
    EXPECT_EQ(refusal_of(other).substr(0, 21), "Unsupported protocol:") << other;
  // The HTTP library reads the first four as links to host h with user u and
  // password p; none has an authority after "scheme://".
  for (const char* no_authority : {"http:/u:p@h/x", "http:///u:p@h/x", "HTTPS:///u:p@h/x",
                                   "http:////u:p@h/x", "http:u:p@h/x", "http://", "http://?u:p@h"}) {
    EXPECT_FALSE(is_http_url(no_authority)) << no_authority;
    EXPECT_EQ(refusal_of(no_authority).substr(0, 29), "URL using bad/illegal format:") << no_authority;
  }
  EXPECT_TRUE(has_scheme("s3://b/k"));
  EXPECT_FALSE(has_scheme("../b/x.tif"));
  EXPECT_FALSE(has_scheme("127.0.0.1:8080/x.tif"));  // a scheme starts with a letter

  // The worked examples of RFC 3986, 5.4.1 and 5.4.2.
  const char* base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> examples[] = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"}, {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"},
      {"../../", "http://a/"}, {"../../g", "http://a/g"}, {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"}, {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
  };
  for (const auto& [reference, resolved] : examples)
    EXPECT_EQ(resolve_reference(base, reference), resolved) << reference;
  EXPECT_EQ(resolve_reference("http://h:8/stac/search", "../b/x.tif"), "http://h:8/b/x.tif");
  EXPECT_EQ(resolve_reference("http://h", "x.tif"), "http://h/x.tif");
}

TEST(RetryAfter, Values) {
  const std::uint64_t now = 1'700'000'000;  // 2023-11-14T22:13:20Z
  struct Case {
    const char* value;
    std::optional<long> seconds;
  };
  const Case cases[] = {
      {"120", 60}, {"0", 0}, {" 7 ", 7}, {"+5", 5}, {"-5", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10},   // 10 s ahead
      {"Tue, 14 Nov 2023 23:13:20 GMT", 60},   // an hour ahead
      {"Tue, 14 Nov 2023 20:00:00 GMT", 0},    // past
      {"Tue, 14 Nov 2023 22:13:30 UTC", std::nullopt},
      {"Tue, 14 nov 2023 22:13:30 GMT", std::nullopt},
      {"Tue, 32 Nov 2023 22:13:30 GMT", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_retry_after(c.value, now);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds) << c.value;
    }
  }
}

TEST(RetryAfter, CalendarAndBackoff) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(backoff_delay(1, 0).count(), 100);
  EXPECT_EQ(backoff_delay(1, 999'999'999).count(), 100 + 999'999'999 % 50);
  EXPECT_EQ(backoff_delay(3, 0).count(), 400);
  EXPECT_EQ(backoff_delay(20, 0).count(), 102400);
}

TEST(Coalesce, GapOfExactly4096Merges) {
  const RangeRequest merge[] = {{0, 10}, {4106, 10}};
  const auto one = coalesce_ranges(merge);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].offset, 0u);
  EXPECT_EQ(one[0].length, 4116u);
  const RangeRequest apart[] = {{0, 10}, {4107, 10}};
  EXPECT_EQ(coalesce_ranges(apart).size(), 2u);
}

TEST(Coalesce, MembersKeepTheCallersIndices) {
  const RangeRequest requests[] = {{300, 10}, {200, 50}, {100, 100}, {200, 10}};
  const auto groups = coalesce_ranges(requests);
  ASSERT_EQ(groups.size(), 1u);
  const auto& m = groups[0].members;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].index, 2u);  // offset 100
  EXPECT_EQ(m[1].index, 1u);  // offset 200, first given
  EXPECT_EQ(m[2].index, 3u);  // offset 200, second given
  EXPECT_EQ(m[3].index, 0u);
  EXPECT_EQ(m[3].offset_in_group, 200u);
  EXPECT_EQ(groups[0].length, 210u);
}

TEST(FileVersion, AnswersDifferOnlyWhereBothSpeak) {
  struct Case {
    FileVersion a, b;
    bool same;
  } cases[] = {
      {{100, "\"x\""}, {100, "\"x\""}, true},
      {{100, "\"x\""}, {101, "\"x\""}, false},  // another length
      {{100, "\"x\""}, {100, "\"y\""}, false},  // another ETag, same length
      {{0, "\"x\""}, {100, "\"x\""}, true},     // a length on one side only
      {{100, ""}, {100, "\"y\""}, true},         // an ETag on one side only
      {{100, ""}, {200, ""}, false},               // no ETags: the lengths tell
      {{0, ""}, {0, ""}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a.length << c.a.etag << " / " << c.b.length << c.b.etag;
    EXPECT_EQ(same_file(c.b, c.a), c.same);
  }
}

TEST(TileSelection, WorkedExample) {
  const GeoTransform t{0, 1, 0, 100, 0, -1};
  const auto w = tiles_for_bbox({10.5, 20.2, 40.1, 60.9}, t, 100, 100, 32, 32);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->col_off, 10u);
  EXPECT_EQ(w->col_end, 41u);
  EXPECT_EQ(w->row_off, 39u);
  EXPECT_EQ(w->row_end, 80u);
  EXPECT_EQ(w->tiles_across, 4u);
  ASSERT_EQ(w->tiles.size(), 4u);
  const std::size_t indices[] = {4, 5, 8, 9};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(w->tiles[i].index, indices[i]);
  const auto swapped = tiles_for_bbox({40.1, 60.9, 10.5, 20.2}, t, 100, 100, 32, 32);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->col_off, 10u);
  EXPECT_EQ(swapped->row_end, 80u);
}

TEST(TileSelection, EmptyAndDegenerate) {
  const GeoTransform t{0, 1, 0, 100, 0, -1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(tiles_for_bbox({200, 0, 300, 50}, t, 100, 100, 32, 32));
  EXPECT_FALSE(tiles_for_bbox({1, 1, 5, 5}, {0, 0, 0, 100, 0, -1}, 100, 100, 32, 32));
  EXPECT_FALSE(tiles_for_bbox({1, 1, 5, 5}, {0, 1, 1, 100, 1, 1}, 100, 100, 32, 32));
  EXPECT_FALSE(tiles_for_bbox({10, 1, 10, 5}, t, 100, 100, 32, 32));  // zero width on an edge
  EXPECT_FALSE(tiles_for_bbox({1, 1, 5, 5}, t, 100, 100, 0, 32));     // tile side 0
  const auto thin = tiles_for_bbox({10.5, 1, 10.5, 5}, t, 100, 100, 32, 32);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->window_width, 1u);
  const auto all = tiles_for_bbox({-1e9, -1e9, 1e9, 1e9}, t, 100, 100, 64, 64);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->tiles.size(), 4u);
  EXPECT_EQ(all->window_width, 100u);
  // A NaN x makes that corner wholly NaN (0 x NaN), so the other corner alone spans it.
  const auto half_nan = tiles_for_bbox({nan, 20.5, 40.5, 60}, t, 100, 100, 32, 32);
  ASSERT_TRUE(half_nan);
  EXPECT_EQ(half_nan->window_width, 1u);
  EXPECT_FALSE(tiles_for_bbox({nan, 20, nan, 60}, t, 100, 100, 32, 32));
}

TEST(SampleDecoding, Types) {
  auto one = [](Bytes b, std::uint16_t bps, std::uint16_t sf) {
    return decode_tile_samples(b, bps, sf).front();
  };
  EXPECT_EQ(one({0xFF}, 8, 1), 255.0);
  EXPECT_EQ(one({0xFF}, 8, 2), -1.0);
  EXPECT_EQ(one({0x00, 0x80}, 16, 1), 32768.0);
  EXPECT_EQ(one({0x00, 0x80}, 16, 2), -32768.0);
  EXPECT_TRUE(std::isnan(one({0x00, 0x00, 0xC0, 0x7F}, 32, 3)));
  EXPECT_EQ(one({0x00, 0x00, 0x80, 0x3F}, 32, 3), 1.0);
  EXPECT_EQ(one({0xFF, 0xFF, 0xFF, 0xFF}, 32, 1), 4294967295.0);
  EXPECT_EQ(one({0xFF, 0xFF, 0xFF, 0xFF}, 32, 2), -1.0);
  Bytes packed(30, 0);
  packed[0] = 0xFF;
  packed[1] = 0xFE;
  const auto fifteen = decode_tile_samples(packed, 15, 1);
  ASSERT_EQ(fifteen.size(), 16u);
  EXPECT_EQ(fifteen[0], 32767.0);
  EXPECT_EQ(fifteen[1], 0.0);  // starts with the last (zero) bit of byte 1
  // A part of a tile decodes as the whole tile's samples there.
  double part[3];
  decode_samples(packed, 15, 1, 1, 3, part);
  EXPECT_TRUE(std::equal(part, part + 3, fifteen.begin() + 1));
  EXPECT_THROW(decode_tile_samples(Bytes(31), 15, 1), CloudError);
  try {
    decode_tile_samples(Bytes(7), 16, 1);
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.display(), "decompression failed: raw data length 7 not aligned to element size 2");
  }
  for (auto [bps, sf] : {std::pair{16, 3}, std::pair{64, 2}, std::pair{64, 1}}) {
    try {
      decode_tile_samples({}, std::uint16_t(bps), std::uint16_t(sf));
      FAIL();
    } catch (const CloudError& e) {
      EXPECT_TRUE(e.is<cloud_error_kind::UnsupportedDataType>());
    }
  }
}

TEST(Predictors, HorizontalDifferencing) {
  // Three 16-bit channels, two pixels a row, two rows: each channel summed alone.
  std::vector<std::uint16_t> v = {1, 2, 3, 10, 20, 30, 5, 6, 7, 1, 1, 1};
  Bytes b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  undo_horizontal_differencing_multi(b, 2, 2, 3);
  std::memcpy(v.data(), b.data(), b.size());
  EXPECT_EQ(v, (std::vector<std::uint16_t>{1, 2, 3, 11, 22, 33, 5, 6, 7, 6, 7, 8}));
  // 64-bit samples carry between bytes.
  std::vector<std::uint64_t> w = {0xFF, 1};
  Bytes c(16);
  std::memcpy(c.data(), w.data(), 16);
  undo_horizontal_differencing_multi(c, 2, 8, 1);
  std::memcpy(w.data(), c.data(), 16);
  EXPECT_EQ(w[1], 0x100u);
}

TEST(Predictors, FloatingPointRoundTrip) {
  // Encode a 256-pixel float32 row the way writers do, then undo it.
  const std::size_t n = 256;
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = std::sin(float(i) * 0.1f) * 1000.0f;
  Bytes planes(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (std::size_t k = 0; k < 4; ++k) planes[k * n + i] = std::uint8_t(bits >> (8 * (3 - k)));
  }
  for (std::size_t i = planes.size() - 1; i >= 1; --i) planes[i] = std::uint8_t(planes[i] - planes[i - 1]);
  planes.push_back(0xAB);  // a trailing partial row stays as it is
  undo_floating_point_predictor_multi(planes, n, 4, 1);
  EXPECT_EQ(std::memcmp(planes.data(), values.data(), n * 4), 0);
  EXPECT_EQ(planes.back(), 0xAB);
  Bytes bytes = {1, 2, 3};
  undo_floating_point_predictor_multi(bytes, 3, 1, 1);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

// A TIFF LZW stream of literal codes only, cleared often enough to stay 9 bits wide.
Bytes lzw_literals(const Bytes& data, bool end_code = true) {
  std::vector<unsigned> codes = {256};
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i && i % 200 == 0) codes.push_back(256);
    codes.push_back(data[i]);
  }
  if (end_code) codes.push_back(257);
  Bytes out;
  std::uint32_t bits = 0, count = 0;
  for (unsigned c : codes) {
    bits = bits << 9 | c;
    count += 9;
    while (count >= 8) {
      out.push_back(std::uint8_t(bits >> (count - 8)));
      count -= 8;
    }
  }
  if (count) out.push_back(std::uint8_t(bits << (8 - count)));
  return out;
}

TEST(Decompress, Codecs) {
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  const auto lzw = decompress_tile(lzw_literals(data), 5, 1000);
  EXPECT_TRUE(std::equal(lzw.begin(), lzw.end(), data.begin(), data.end()));
  // No end code: what was decoded comes back.
  const auto open = decompress_tile(lzw_literals(data, false), 5, 1000);
  EXPECT_EQ(open.size(), 1000u);
  // More than cap = expected + expected/16 + 4096 bytes.
  try {
    decompress_tile(lzw_literals(Bytes(5000, 1)), 5, 100);
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.display(), "decompression failed: LZW: decompressed tile exceeds 4202 bytes "
                           "(expected 100); malformed input");
  }
  EXPECT_EQ(decompress_tile(Bytes{1, 2, 3}, 1, 10).size(), 3u);
  try {
    decompress_tile(Bytes{1}, 7, 10);
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.display(), "unsupported compression: 7");
  }
  EXPECT_EQ(decompressed_cap(1048576), 1118208u);
}

// A header may claim tiles of 64 MiB; a body of a few bytes still gets a
// buffer the size of what it can decode to, not of the claim.
TEST(Decompress, FewBytesNeverCostATileSizedBuffer) {
  constexpr std::size_t huge = std::size_t(64) << 20;
  const Bytes one_literal = lzw_literals(Bytes{65});
  const Bytes zlib_one_byte = {0x78, 0x9c, 0x73, 0x04, 0x00, 0x00, 0x42, 0x00, 0x42};  // "A"
  for (const auto& [body, compression] : {std::pair{one_literal, 5}, std::pair{zlib_one_byte, 8}}) {
    const TileBytes tile = decompress_tile(body, std::uint16_t(compression), huge);
    EXPECT_EQ(tile, TileBytes{65}) << compression;
    EXPECT_LT(tile.capacity(), 64u * 1024) << compression;
  }
}

TEST(Decompress, DeflateCapIsExact) {
  // A stored (uncompressed) raw Deflate block of n bytes.
  auto stored = [](std::size_t n) {
    Bytes b = {0x01, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)};
    b.resize(b.size() + n, 7);
    return b;
  };
  const std::uint64_t cap = decompressed_cap(100);  // 4202
  EXPECT_EQ(decompress_tile(stored(cap), 8, 100).size(), cap);
  try {
    decompress_tile(stored(cap + 1), 32946, 100);
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.display(), "decompression failed: DEFLATE: decompressed tile exceeds 4202 bytes; "
                           "malformed input");
  }
}

TEST(LruCache, Eviction) {
  LruCache<int, int> one(0);  // capacity 0 behaves as 1
  one.insert(1, 1);
  one.insert(2, 2);
  EXPECT_EQ(one.get(1), nullptr);
  ASSERT_NE(one.get(2), nullptr);
  LruCache<int, int> three(3);
  for (int k : {1, 2, 3}) three.insert(k, k);
  ASSERT_NE(three.get(1), nullptr);  // protects 1 from the next eviction
  three.insert(2, 20);               // replaces, evicts nothing
  three.insert(4, 4);                // evicts 3, the least recently used
  EXPECT_EQ(three.get(3), nullptr);
  EXPECT_EQ(*three.get(2), 20);
  EXPECT_NE(three.get(1), nullptr);
  EXPECT_EQ(three.size(), 3u);
}

TEST(LruCache, BoundedInWeightToo) {
  struct Length {
    std::size_t operator()(const std::string& s) const noexcept { return s.size(); }
  };
  LruCache<int, std::string, std::hash<int>, Length> cache(10, 8);
  cache.insert(1, "aaa");
  cache.insert(2, "bbb");
  cache.insert(3, "cc");  // 8: exactly the bound
  EXPECT_EQ(cache.size(), 3u);
  ASSERT_NE(cache.get(1), nullptr);  // protects 1
  cache.insert(4, "dd");             // 10: the least recently used (2) leaves
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_EQ(cache.weight(), 7u);
  cache.insert(5, "123456789");  // heavier than the bound: not kept
  EXPECT_EQ(cache.get(5), nullptr);
  EXPECT_EQ(cache.weight(), 7u);
  cache.insert(1, "1234567");  // replaced; 3 and 4 leave to make room
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(*cache.get(1), "1234567");
  cache.erase(1);  // its weight leaves with it
  EXPECT_EQ(cache.weight(), 0u);
  cache.insert(2, "12345678");
  EXPECT_EQ(cache.weight(), 8u);
}

using testing::TiffBuilder;

Bytes geo_file(const std::function<void(TiffBuilder&)>& tags) {
  TiffBuilder b;
  b.image(4, 4, 1, 8, 1, Bytes(16, 1), 16, 16);
  tags(b);
  return b.bytes();
}

TEST(CogHeader, Georeferencing) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> tags;
    GeoTransform transform;
  };
  const Case cases[] = {
      {"none", [](TiffBuilder&) {}, GeoTransform{0, 1, 0, 0, 0, -1}},
      {"tiepoint", [](TiffBuilder& b) {
         b.doubles(33550, {30, 30, 0}).doubles(33922, {10, 20, 0, 500000, 4000000, 0});
       }, GeoTransform{499700, 30, 0, 4000600, 0, -30}},
      {"one scale value", [](TiffBuilder& b) {
         b.doubles(33550, {30}).doubles(33922, {0, 0, 0, 5, 6, 0});
       }, GeoTransform{0, 1, 0, 0, 0, -1}},
      {"matrix", [](TiffBuilder& b) {
         b.doubles(34264, {2, 0.5, 0, 100, 0.25, -2, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1});
       }, GeoTransform{100, 2, 0.5, 200, 0.25, -2}},
  };
  for (const Case& c : cases) {
    const Bytes file = geo_file(c.tags);
    EXPECT_EQ(parse_cog_header_from_bytes(file).meta.transform, c.transform) << c.name;
  }
}

TEST(CogHeader, EpsgAndNodata) {
  auto epsg = [](std::vector<std::uint16_t> keys) {
    const Bytes file = geo_file([&](TiffBuilder& b) { b.shorts(34735, keys); });
    const auto crs = parse_cog_header_from_bytes(file).meta.crs;
    return crs ? crs->epsg : std::nullopt;
  };
  EXPECT_EQ(epsg({1, 1, 0, 1, 3072, 0, 1, 32633}), 32633u);
  EXPECT_EQ(epsg({1, 1, 0, 2, 2048, 0, 1, 0, 3072, 0, 1, 3857}), 3857u);
  // The projected key wins, as in the local reader; 32767 names no EPSG code.
  EXPECT_EQ(epsg({1, 1, 0, 2, 2048, 0, 1, 4326, 3072, 0, 1, 32633}), 32633u);
  EXPECT_EQ(epsg({1, 1, 0, 1, 3072, 0, 1, 32767}), std::nullopt);
  EXPECT_EQ(epsg({1, 1, 0, 5, 3072, 0, 1, 32633}), 32633u);  // announces more keys than it holds

  auto nodata = [](const std::string& text) {
    const Bytes file = geo_file([&](TiffBuilder& b) { b.text(42113, text); });
    return parse_cog_header_from_bytes(file).meta.nodata;
  };
  EXPECT_EQ(nodata("-9999"), -9999.0);
  EXPECT_TRUE(std::isnan(*nodata("nan")));
  EXPECT_EQ(nodata(" 255 "), 255.0);
  EXPECT_EQ(nodata("0"), 0.0);  // inline, with its NUL
  EXPECT_EQ(nodata("none"), std::nullopt);
}

// What each level's tiles hold is checked when its directory is read: the
// header alone refuses tiles the reader must not fetch or decode at all.
TEST(CogHeader, LevelsAreCheckedWhenRead) {
  const std::string multiples = "invalid TIFF: tile width and length must be multiples of 16 ";
  const std::string predictor3 =
      "invalid TIFF: predictor 3 (floating point) needs floating-point samples, not sample format ";
  const std::string planar = "invalid TIFF: PlanarConfiguration (tag 284) is ";
  const std::string planar_end = "; it must be 1 (chunky) or 2 (planar)";
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> change;  // of a 16 x 16 uint8 tile
    std::string error;                          // empty: the file opens
  };
  const Case cases[] = {
      {"as it is", [](TiffBuilder&) {}, ""},
      {"tiles of 8 x 8", [](TiffBuilder& b) { b.longs(322, {8}).longs(323, {8}); }, multiples + "(got 8x8)"},
      {"tiles of 24 x 16", [](TiffBuilder& b) { b.longs(322, {24}); }, multiples + "(got 24x16)"},
      {"tiles of 16 x 1", [](TiffBuilder& b) { b.longs(323, {1}); }, multiples + "(got 16x1)"},
      {"predictor 3 on bytes", [](TiffBuilder& b) { b.shorts(317, {3}); }, predictor3 + "1"},
      {"predictor 3 on int32", [](TiffBuilder& b) { b.shorts(258, {32}).shorts(339, {2}).shorts(317, {3}); },
       predictor3 + "2"},
      {"predictor 3 on float32", [](TiffBuilder& b) { b.shorts(258, {32}).shorts(339, {3}).shorts(317, {3}); }, ""},
      {"predictor 5", [](TiffBuilder& b) { b.shorts(317, {5}); },
       "invalid TIFF: predictor 5 is not supported (only 1, 2 and 3)"},
      // Only 1 (chunky) and 2 (planar) name an arrangement of the samples.
      {"PlanarConfiguration 0", [](TiffBuilder& b) { b.shorts(284, {0}); }, planar + "0" + planar_end},
      {"PlanarConfiguration 3", [](TiffBuilder& b) { b.shorts(284, {3}); }, planar + "3" + planar_end},
      {"PlanarConfiguration 65535", [](TiffBuilder& b) { b.shorts(284, {65535}); },
       planar + "65535" + planar_end},
      // Samples the reader cannot decode: the header still opens, pixel reads
      // refuse them.
      {"bands in planes", [](TiffBuilder& b) { b.shorts(277, {2}).shorts(284, {2}); }, ""},
      {"64-bit integers", [](TiffBuilder& b) { b.shorts(258, {64}); }, ""},
      {"12-bit integers", [](TiffBuilder& b) { b.shorts(258, {12}); }, ""},
      {"a float32 tile of 4096 x 4096 (64 MiB)",
       [](TiffBuilder& b) { b.shorts(258, {32}).shorts(339, {3}).longs(322, {4096}).longs(323, {4096}); }, ""},
      {"a float32 tile of 4096 x 4112",
       [](TiffBuilder& b) { b.shorts(258, {32}).shorts(339, {3}).longs(322, {4096}).longs(323, {4112}); },
       "invalid TIFF: a decoded tile of 67371008 bytes (4096x4112 pixels, 1 samples of 4 bytes) "
       "exceeds the limit of 67108864 bytes"},
      {"tile sides of 2^32 - 16", [](TiffBuilder& b) { b.longs(322, {0xFFFFFFF0}).longs(323, {0xFFFFFFF0}); },
       "invalid TIFF: a decoded tile of 18446743936270598400 bytes"},
      // Fields of one number.
      {"ImageLength of three values", [](TiffBuilder& b) { b.shorts(257, {16, 16, 16}); },
       "invalid TIFF: ImageLength (tag 257) has 3 values; it must have exactly 1"},
      {"Compression as a DOUBLE", [](TiffBuilder& b) { b.doubles(259, {1.0}); },
       "invalid TIFF: Compression (tag 259) has field type 12; it must be BYTE, SHORT or LONG"},
      {"ImageWidth as ASCII", [](TiffBuilder& b) { b.text(256, "1"); },
       "invalid TIFF: ImageWidth (tag 256) has field type 2; it must be BYTE, SHORT or LONG"},
      {"ImageWidth as a BYTE", [](TiffBuilder& b) { b.text(256, "\x10", testing::kByte); }, ""},
      {"SamplesPerPixel of 70000", [](TiffBuilder& b) { b.longs(277, {70000}); },
       "invalid TIFF: SamplesPerPixel (tag 277) value 70000 does not fit the field"},
      {"BitsPerSample twice for one sample", [](TiffBuilder& b) { b.shorts(258, {8, 8}); },
       "invalid TIFF: BitsPerSample (tag 258) has 2 values; it must have 1 or one per sample (1)"},
      {"BitsPerSample per sample", [](TiffBuilder& b) { b.shorts(277, {3}).shorts(258, {8, 8, 8}); }, ""},
      {"BitsPerSample that differ", [](TiffBuilder& b) { b.shorts(277, {3}).shorts(258, {8, 16, 8}); },
       "invalid TIFF: BitsPerSample (tag 258) differs between samples (8 and 16)"},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    b.image(16, 16, 1, 8, 1, Bytes(256, 1), 16, 16);
    c.change(b);
    std::string error;
    try {
      const CogHeader header = parse_cog_header_from_bytes(b.bytes());
      EXPECT_TRUE(header.ifds.front().layout) << c.name;
    } catch (const CloudError& e) {
      error = e.display();
    }
    if (c.error.empty())
      EXPECT_EQ(error, "") << c.name;
    else
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
  }
}

TEST(CogHeader, ShortDirectories) {
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0, 10, 0};
  file.resize(100, 0);
  try {
    parse_cog_header_from_bytes(file);
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.display(), "invalid TIFF: IFD needs 126 bytes but only 92 available");
  }
  const Bytes one_byte = {'I', 'I', 42, 0, 8, 0, 0, 0, 1};
  EXPECT_THROW(parse_cog_header_from_bytes(one_byte), CloudError);
}

}  // namespace
}  // namespace velmora::cloud
