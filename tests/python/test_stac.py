"""STAC search against catalogue roots on the loopback server."""
import json
import re
import subprocess
import sys
import time

import pytest

import velmora

from conftest import SANITIZER_PRELOAD, python_env
from loopback import ECHO_FORMS, echo_forms


def item(i, **extra):
    base = {"type": "Feature", "id": f"item-{i}", "properties": {"datetime": "2023-05-01T10:00:00Z"},
            "assets": {"B04": {"href": f"https://blob.example/c/{i}/B04.tif"}},
            "collection": "sentinel-2-l2a", "bbox": [0, 1, 2, 3]}
    base.update(extra)
    return base


def page(items, next_link=None, **extra):
    body = {"type": "FeatureCollection", "features": items, **extra}
    if next_link is not None:
        body["links"] = [next_link]
    return json.dumps(body)


def respond(loopback, path, body, status=200, count=1):
    loopback.plan(path, {"kind": "respond", "status": status, "body": body, "count": count})


@pytest.fixture
def root(loopback):
    loopback.reset()
    return loopback.url("stac")


@pytest.mark.parametrize("arguments, body", [
    (dict(bbox=(-10, 40.5, 5, 50), datetime="2023-01-01/2023-12-31",
          collections=["sentinel-2-l2a", "landsat"], limit=7),
     '{"bbox":[-10.0,40.5,5.0,50.0],"datetime":"2023-01-01T00:00:00Z/2023-12-31T23:59:59Z",'
     '"collections":["sentinel-2-l2a","landsat"],"limit":7}'),
    ({}, "{}"),
    # an open start passes unchanged, as an open end does
    (dict(datetime="../2023-12-31"), '{"datetime":"../2023-12-31T23:59:59Z"}'),
    (dict(datetime="/2023-12-31"), '{"datetime":"/2023-12-31T23:59:59Z"}'),
    (dict(datetime="2023-01-01/.."), '{"datetime":"2023-01-01T00:00:00Z/.."}'),
])
def test_request_body_and_empty_search(loopback, root, arguments, body):
    respond(loopback, "stac/search", page([]))
    assert velmora.stac_search(root, **arguments) == []
    assert [e["body"] for e in loopback.log("stac/search")] == [body]


def test_pages_of_30_give_100_items_from_4_pages(loopback, root):
    for n in range(5):
        nxt = {"rel": "next", "href": loopback.url("stac/page"), "method": "GET"}
        respond(loopback, "stac/search" if n == 0 else "stac/page",
                page([item(30 * n + i) for i in range(30)], nxt))
    items = velmora.stac_search(root, limit=30)
    assert len(items) == 100
    assert [i["id"] for i in items[:2]] == ["item-0", "item-1"] and items[-1]["id"] == "item-99"
    assert len(loopback.log()) == 4


def test_item_dicts(loopback, root):
    bare = {"type": "Feature", "id": "bare", "properties": {"datetime": None}, "assets": {}}
    six = item(1, bbox=[0, 1, 2, 3, 4, 5])
    respond(loopback, "stac/search", page([bare, six]))
    got = velmora.stac_search(root)
    assert got == [
        {"id": "bare", "collection": None, "datetime": None, "bbox": None, "assets": {}},
        {"id": "item-1", "collection": "sentinel-2-l2a", "datetime": "2023-05-01T10:00:00Z",
         "bbox": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0],
         "assets": {"B04": "https://blob.example/c/1/B04.tif"}}]
    assert list(got[1]) == ["id", "collection", "datetime", "bbox", "assets"]


def test_relative_asset_links_resolve_against_self_else_the_page(loopback, root):
    from urllib.parse import urljoin
    assets = {"up": {"href": "../b/x.tif"}, "here": {"href": "x.tif"}, "rooted": {"href": "/r.tif"},
              "absolute": {"href": "s3://bucket/k.tif"}, "empty": {"href": ""}}
    self_link = loopback.url("stac/items/one.json")
    with_self = item(1, assets=assets, links=[{"rel": "self", "href": self_link}])
    relative_self = item(2, assets=assets, links=[{"rel": "self", "href": "items/two.json"}])
    without = item(3, assets=assets, links=[{"rel": "parent", "href": "/elsewhere/"}])
    respond(loopback, "stac/search", page([with_self, relative_self, without]))
    found = [i["assets"] for i in velmora.stac_search(root)]
    page_url = root + "/search"
    for got, base in zip(found, [self_link, urljoin(page_url, "items/two.json"), page_url]):
        assert got == {"up": urljoin(base, "../b/x.tif"), "here": urljoin(base, "x.tif"),
                       "rooted": urljoin(base, "/r.tif"), "absolute": "s3://bucket/k.tif",
                       "empty": ""}
    assert found[2]["up"] == loopback.url("b/x.tif")


@pytest.mark.parametrize("method", ["GET", "POST"])
def test_relative_links_resolve_against_the_last_link_of_a_redirect(loopback, root, method):
    from urllib.parse import urljoin
    def moved(path):
        return {"kind": "redirect", "status": 307, "location": loopback.url(path)}
    loopback.plan("stac/search", moved("b/search"))
    first = [item(1, assets={"x": {"href": "assets/x.tif"}}),
             item(2, assets={"x": {"href": "x.tif"}},
                  links=[{"rel": "self", "href": "items/two.json"}])]
    respond(loopback, "b/search", page(first, {"rel": "next", "href": "p2", "method": method}))
    loopback.plan("b/p2", moved("c/d/p2"))
    respond(loopback, "c/d/p2", page([item(3, assets={"x": {"href": "../x.tif"}})]))
    found = [i["assets"]["x"] for i in velmora.stac_search(root)]
    # RFC 3986, 5.1.3: the base of a redirected retrieval is its last link.
    second, third = loopback.url("b/search"), loopback.url("c/d/p2")
    assert found == [urljoin(second, "assets/x.tif"),
                     urljoin(urljoin(second, "items/two.json"), "x.tif"),
                     urljoin(third, "../x.tif")]
    assert [(e["method"], e["path"]) for e in loopback.log()] == [
        ("POST", "/stac/search"), ("POST", "/b/search"), (method, "/b/p2"), (method, "/c/d/p2")]


def test_asset_keys_keep_their_nul(loopback, root):
    respond(loopback, "stac/search",
            page([item(1, assets={"k\u0000one": {"href": "https://h/a.tif"},
                                  "k\u0000two": {"href": "https://h/b.tif"}})]))
    assert velmora.stac_search(root)[0]["assets"] == {"k\x00one": "https://h/a.tif",
                                                      "k\x00two": "https://h/b.tif"}


def test_a_page_of_a_million_items_is_read_in_bounded_memory(loopback):
    """55 MB of minimal features with limit 100: the page is read within a few
    times its size (not 1.6 GB), measured in a fresh interpreter."""
    folder = loopback.root / "million"
    folder.mkdir(exist_ok=True)
    feature = '{{"type":"Feature","id":"i{}","properties":{{}},"assets":{{}}}}'
    text = ('{"type":"FeatureCollection","features":['
            + ",".join(feature.format(i) for i in range(1_000_000)) + "]}")
    (folder / "search").write_text(text)
    # The high-water mark of this process alone (ru_maxrss would carry the
    # parent's over the exec).
    code = ("import sys, velmora\n"
            "def peak():\n"
            "    status = open('/proc/self/status').read()\n"
            "    return int(status.split('VmHWM:')[1].split()[0]) * 1024\n"
            "before = peak()\n"
            "items = velmora.stac_search(sys.argv[1], limit=100)\n"
            "print(len(items), items[0]['id'], items[-1]['id'], peak() - before)\n")
    out = subprocess.run([sys.executable, "-c", code, loopback.url("million")], env=python_env(),
                         capture_output=True, text=True, check=True).stdout.split()
    assert out[:3] == ["100", "i0", "i99"]
    if not SANITIZER_PRELOAD:  # an instrumented build's memory means something else
        assert int(out[3]) < 3 * len(text), f"peak grew by {int(out[3]) >> 20} MiB"


def test_custom_root_keeps_its_case(loopback):
    loopback.reset()
    respond(loopback, "Stac/V1/search", page([]))
    assert velmora.stac_search(loopback.url("Stac/V1") + "///") == []
    assert [e["path"] for e in loopback.log()] == ["/Stac/V1/search"]


@pytest.mark.parametrize("kwargs, error, text", [
    ({"collections": "sentinel-2-l2a"}, TypeError,
     "argument 'collections': Can't extract `str` to `Vec`"),
    ({"bbox": [0, 0, 1, 1]}, TypeError, "argument 'bbox': "),
    ({"bbox": (0, 0, 1)}, ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ({"limit": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"limit": 2 ** 32}, OverflowError, "out of range integral type conversion attempted"),
    ({"datetime": 5}, TypeError, "argument 'datetime': "),
])
def test_argument_errors_send_nothing(loopback, root, kwargs, error, text):
    with pytest.raises(error) as raised:
        velmora.stac_search(root, **kwargs)
    assert str(raised.value).startswith(text)
    assert loopback.log() == []


def test_collections_as_list_tuple_or_empty(loopback, root):
    respond(loopback, "stac/search", page([]), count=3)
    velmora.stac_search(root, collections=("a",))
    velmora.stac_search(root, collections=[])
    velmora.stac_search(root, collections=None)
    assert [e["body"] for e in loopback.log()] == ['{"collections":["a"]}', '{"collections":[]}', "{}"]


def test_signing_elsewhere_returns_the_href_unchanged(loopback, root):
    href = "https://account.blob.core.windows.net/container/a.tif"
    assert velmora.stac_sign_href(href, "c", catalog="es") == href
    assert velmora.stac_sign_href(href, "c", catalog=root) == href
    assert loopback.log() == []


class TestFaults:
    def test_4xx_fails_at_once_with_an_excerpt_of_500_characters(self, loopback, root):
        respond(loopback, "stac/search", "é" * 600, status=400)
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        assert str(raised.value) == "network error: STAC search returned HTTP 400 Bad Request: " + "é" * 500
        respond(loopback, "stac/search", "slow down", status=429)
        with pytest.raises(ValueError, match="^network error: STAC search returned HTTP 429 Too Many Requests: slow down$"):
            velmora.stac_search(root)
        assert len(loopback.log()) == 2

    def test_503_three_times_then_success(self, loopback, root):
        respond(loopback, "stac/search", "busy", status=503, count=3)
        respond(loopback, "stac/search", page([item(1)]))
        assert len(velmora.stac_search(root)) == 1
        log = loopback.log()
        waits = [b["start"] - a["end"] for a, b in zip(log, log[1:])]
        for got, planned in zip(waits, [0.5, 1.0, 2.0]):
            assert planned - 0.05 <= got < planned + 1.0

    def test_503_four_times_fails_with_the_last_answer(self, loopback, root):
        for n in range(4):
            respond(loopback, "stac/search", f"busy {n}", status=503)
        with pytest.raises(ValueError, match=r"^network error: STAC search returned HTTP 503 Service Unavailable: busy 3$"):
            velmora.stac_search(root)

    @pytest.mark.parametrize("body, text", [
        ("not json", "network error: parsing STAC response: "),
        ('{"type": "FeatureCollection"}', "network error: parsing STAC response: missing field `features`"),
        (page([item(1, properties={"gsd": "10"})]), "network error: parsing STAC response: invalid type: string"),
        ('{"type": "FeatureCollection", "features": [], "type": "x"}',
         "network error: parsing STAC response: duplicate field `type`"),
        (page([], numberMatched=-1), "network error: parsing STAC response: invalid value: integer `-1`"),
    ])
    def test_bad_pages(self, loopback, root, body, text):
        respond(loopback, "stac/search", body)
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        assert str(raised.value).startswith(text), str(raised.value)
        assert len(loopback.log()) == 1

    # Broken pages, the fault in a short token or at the end of one of a
    # megabyte: the message names the fault and its byte offset (`at`, counted
    # in the value) and quotes nothing of the page.
    LONG = 1 << 20
    ESCAPES = "\\n" * (LONG // 2)
    @pytest.mark.parametrize("value, fault, at", [
        ('"' + "A" * LONG, "invalid string: missing closing quote", 1 + LONG),
        ('"' + "A" * LONG + '\n"}', "invalid string: control character must be escaped", 1 + LONG),
        ('"' + "A" * LONG + '\\x"}', "invalid string: forbidden character after backslash", 2 + LONG),
        ('"' + "A" * LONG + '\\u12G4"}', "invalid string: '\\u' must be followed by 4 hex digits",
         2 + LONG),
        ('"' + "A" * LONG + '\\ud800x"}',
         "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", 7 + LONG),
        ('"' + "A" * LONG + '\\udc00"}', "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF",
         1 + LONG),
        ('"' + ESCAPES + '\\q"}', "invalid string: forbidden character after backslash", 2 + LONG),
        ('"' + ESCAPES, "invalid string: missing closing quote", 1 + LONG),
        ('"' + ESCAPES + "\\", "invalid string: missing closing quote", 2 + LONG),
        ('"' + ESCAPES + '\\uZZZZ"}', "invalid string: '\\u' must be followed by 4 hex digits", 2 + LONG),
        ('"a\\q"}', "invalid string: forbidden character after backslash", 3),
        ('"' + "A" * LONG + '" x}', "syntax error: expected ',' or '}'", 3 + LONG),
        ('"' + "A" * LONG + '"', "syntax error: unexpected end of text", 2 + LONG),
        ('"a" x}', "syntax error: expected ',' or '}'", 4),
        ("1" * LONG + "e}", "invalid number", 1 + LONG),
        ("-0." + "1" * LONG + "E+}", "invalid number", 5 + LONG),
        ("1e400}", "number beyond the range of a double", 0),
        ("-" + "9" * 400 + "}", "number beyond the range of a double", 0),
        ("1" + "0" * LONG + "}", "number beyond the range of a double", 0),
        ("0." + "0" * LONG + "1e" + str(LONG + 310) + "}", "number beyond the range of a double", 0),
        ("tru}", "syntax error: invalid literal", 3),
        ("[1,]}", "syntax error: expected a value", 3),
    ], ids=["unterminated", "control", "escape", "hex", "high surrogate", "low surrogate",
            "escapes then a bad escape", "escapes unterminated", "escapes then the end",
            "escapes then bad hex", "short bad escape", "fault after a long string",
            "end after a long string", "fault after a short string", "exponent", "signed exponent",
            "short overflow", "400 digits", "long overflow", "long fraction overflow", "literal",
            "trailing comma"])
    def test_a_broken_page_gives_a_short_message_quoting_none_of_it(self, loopback, root, value,
                                                                     fault, at):
        start = '{"type": "FeatureCollection", "features": [], "x": '
        respond(loopback, "stac/search", start + value)
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        token = r"( \(the (string|number) starts at byte %d\))?" % len(start)
        assert re.fullmatch(r"network error: parsing STAC response: parse error at byte " + str(len(start) + at) +
                            ": " + re.escape(fault) + token, str(raised.value)), str(raised.value)[:300]

    def test_long_tokens_with_every_escape_and_part_are_read(self, loopback, root):
        escapes = '\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00 '
        written = "x" * (1 << 20) + escapes * 1000
        body = page([item(1)], x=0).replace('"item-1"', f'"{written}"')
        respond(loopback, "stac/search", body.replace('"x": 0', '"x": -0.' + "5" * (1 << 20) + "e-3"))
        assert velmora.stac_search(root)[0]["id"] == json.loads(f'"{written}"')

    # Numbers as servers write them, with the value Python reads.
    NUMBERS = ["-0", "1E+2", "0.5e-3", "2.5", "17", "-17", "1e-400", "1.7976931348623157e308",
               "123456789012345678901234567890", "-9223372036854775809", "18446744073709551616"]

    def test_pages_are_read_as_python_reads_them(self, loopback, root):
        """A chain of seeded random valid pages with long strings of every
        escape, raw UTF-8 and control characters, and of emoji written as
        surrogate pairs (as json.dumps writes them). A padding member moves
        the first long string of each page by one byte, so that the 4096-
        and 65536-byte marks fall on every byte of a pair. Every item reads
        as json.loads reads it."""
        import random
        rng = random.Random(54)
        alphabet = 'abc "\\/\b\f\n\r\t\x01\x1f\x7f\u00e9\u20ac\U0001F600\U0001D11E'

        def text(n):
            return "".join(rng.choice(alphabet) for _ in range(n))

        def feature(i, ident, collection, href):
            bbox = ", ".join(rng.choice(self.NUMBERS) for _ in range(4))
            return ('{"type": "Feature", "id": %s, "collection": %s, "properties": {"datetime": null},'
                    ' "bbox": [%s], "assets": {"B04": {"href": %s}}}'
                    % (ident, collection, bbox, json.dumps("https://h/" + href, ensure_ascii=False)))

        bodies = []
        for shift in range(26):
            emoji = json.dumps("\U0001F600" * 7000) if shift < 13 else json.dumps(text(16000))
            features = [feature(2 * shift, emoji, json.dumps(text(rng.randrange(4000, 20000))),
                                text(rng.randrange(10, 30000))),
                        feature(2 * shift + 1, json.dumps(text(rng.randrange(1, 30000)), ensure_ascii=False),
                                "null", text(50))]
            nxt = ', "links": [{"rel": "next", "href": "%s", "method": "GET"}]' % loopback.url(f"stac/d{shift + 1}")
            bodies.append('{"type": "FeatureCollection", "pad": "%s", "features": [%s]%s}'
                          % ("x" * (shift % 13), ", ".join(features), nxt if shift < 25 else ""))
        for shift, body in enumerate(bodies):
            respond(loopback, "stac/search" if shift == 0 else f"stac/d{shift}", body)
        expected = [{"id": f["id"], "collection": f["collection"], "datetime": None,
                     "bbox": [float(x) for x in f["bbox"]], "assets": {"B04": f["assets"]["B04"]["href"]}}
                    for body in bodies for f in json.loads(body)["features"]]
        assert velmora.stac_search(root) == expected

    def test_get_next_link_503_fails_at_once(self, loopback, root):
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": loopback.url("stac/p2")}))
        respond(loopback, "stac/p2", "down", status=503)
        with pytest.raises(ValueError, match=r"^network error: STAC pagination returned HTTP 503 Service Unavailable: down$"):
            velmora.stac_search(root)
        assert len(loopback.log()) == 2

    def test_a_file_next_link_is_refused(self, loopback, root):
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "file:///etc/passwd"}))
        with pytest.raises(ValueError, match=r"^network error: GET pagination: "):
            velmora.stac_search(root)


class TestSecretsEchoed:
    """A server that quotes the request back (an error page, a value where a
    number belongs) quotes the credentials of the catalogue link's user
    information, sent as Basic credentials, and a next link's query token."""
    BASIC = __import__("base64").b64encode(b"us@er:p@ss word").decode()
    SECRETS = ["p@ss", "p%40ss", BASIC, "T0KEN123"]

    @pytest.mark.parametrize("link, where, text", [
        (None, "stac/search", "network error: STAC search returned HTTP 400 Bad Request: POST /stac/search"),
        ({"method": "GET"}, "stac/p2",
         "network error: STAC pagination returned HTTP 400 Bad Request: GET /stac/p2?<redacted>"),
        ({"method": "POST"}, "stac/p2",
         "network error: STAC search returned HTTP 400 Bad Request: POST /stac/p2?<redacted>"),
    ], ids=["search", "GET next link", "POST next link"])
    def test_error_bodies(self, loopback, link, where, text):
        loopback.reset()
        root = loopback.url("stac").replace("://", "://us%40er:p%40ss%20word@")
        if link:
            respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2?token=T0KEN123",
                                                              **link}))
        loopback.plan(where, {"kind": "echo"})
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        message = str(raised.value)
        assert message.startswith(text), message
        assert "Authorization: Basic <redacted>" in message
        assert not [s for s in self.SECRETS if s in message], message

    def test_a_page_quoting_the_request(self, loopback):
        loopback.reset()
        root = loopback.url("stac").replace("://", "://us%40er:p%40ss%20word@")
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2?token=T0KEN123"}))
        loopback.plan("stac/p2", {"kind": "echo", "status": 200, "form": "json",
                                  "body": '{"type": "FeatureCollection", "features": [], '
                                          '"numberMatched": "{request}"}'})
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        message = str(raised.value)
        assert message.startswith("network error: parsing pagination response: invalid type: string "
                                  '"GET /stac/p2?<redacted> HTTP/1.1'), message
        assert not [s for s in self.SECRETS if s in message], message


    def test_a_broken_page_shows_no_start_of_a_secret(self, loopback):
        """A page whose string breaks with a raw line end right after the
        start of the next link's token: the message quotes no page text."""
        loopback.reset()
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2?token=T0KEN123"}))
        respond(loopback, "stac/p2", '{"type": "FeatureCollection", "features": [], "x": "T0KEN\n"}')
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(loopback.url("stac"))
        message = str(raised.value)
        assert message == ("network error: parsing pagination response: parse error at byte 57: "
                           "invalid string: control character must be escaped (the string starts at byte 51)")


class TestSecretsInEchoForms:
    """A next link with user information and a signed query, answered 400 by a
    server that quotes the request back in one of the forms servers use: no
    secret is shown in any of those forms."""
    QUERY = "token=T0KEN.12_3&sig=a+b/c'd%3D"
    PASSWORD = "p\u00e4~ss w\u00f6rd\u20ac"  # its UTF-8 holds the byte 0x82
    BASIC = __import__("base64").b64encode(f"us@er:{PASSWORD}".encode()).decode()  # "+" and "=" in it
    SENT = ["T0KEN.12_3", "a+b/c'd%3D", BASIC]  # as the request carries them
    SECRETS = SENT + ["a+b/c'd=", PASSWORD]

    @staticmethod
    def written(secret):
        """The secret as each echo form writes it (and as Basic credentials
        are written without padding, URL-safe or cut short, and UTF-8 read as
        Latin-1 or windows-1252)."""
        forms = {form(secret) for form in ECHO_FORMS.values()}
        forms |= {secret.rstrip("="), secret.replace("+", "-").replace("/", "_"),
                  secret[:echo_forms.CUT_BASIC], secret.encode().decode("latin-1"),
                  echo_forms.windows_1252(secret.encode())}
        return {f.lower() for f in forms}

    @pytest.mark.parametrize("form", list(ECHO_FORMS))
    def test_error_body(self, loopback, form):
        loopback.reset()
        root = loopback.url("stac").replace("://", "://us%40er:p%C3%A4~ss%20w%C3%B6rd%E2%82%AC@")
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2?" + self.QUERY}))
        loopback.plan("stac/p2", {"kind": "echo", "form": form})
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(root)
        message = str(raised.value).lower()
        assert message.startswith("network error: stac pagination returned http 400 bad request: "), message
        # The excerpt the message could show holds every secret in some form...
        echoed = loopback.log("stac/p2")[0]["echoed"][:500].lower()
        for secret in self.SENT:
            assert [w for w in self.written(secret) if w in echoed], (secret, echoed)
        # ...and the message shows none of them.
        shown = [w for secret in self.SECRETS for w in self.written(secret) if w in message]
        assert not shown, message
        assert "<redacted>" in message


class TestCutSecretsEchoed:
    """A server that quotes a secret of the request cut short, in a sentence
    or an HTML page, on the first page, the next page or a composite's
    search: the start it shows is redacted, whatever bytes the secret holds."""
    # name -> (the links' user information, their query, the secret as the
    # server decodes it)
    SECRETS = {
        "password": ("u:Zq8rT2vW9xY4bN7mK3pL5sQ@", "", "Zq8rT2vW9xY4bN7mK3pL5sQ"),
        "password with &": ("u:Xq7Lm2Pz&9Wk4Rt5Yh@", "", "Xq7Lm2Pz&9Wk4Rt5Yh"),
        "password with %26": ("u:Xq7Lm2Pz%269Wk4Rt5Yh@", "", "Xq7Lm2Pz&9Wk4Rt5Yh"),
        "password with =": ("u:Xq7L=m2Pz9Wk4Rt5Yh@", "", "Xq7L=m2Pz9Wk4Rt5Yh"),
        "query value with =": ("", "key=Xq7L=m2Pz9Wk4Rt5Yh", "Xq7L=m2Pz9Wk4Rt5Yh"),
        "query value with %3D": ("", "key=Xq7L%3Dm2Pz9Wk4Rt5Yh", "Xq7L=m2Pz9Wk4Rt5Yh"),
    }
    COMPOSITE = {"collection": "sentinel-2-l2a", "bbox": (10, 45, 10.1, 45.1), "bands": ["red"],
                 "datetime": "2023-06-01/2023-06-30"}

    def quoted(self, loopback, call, secret, form):
        """The message of `call` whose request carries `secret` and is answered
        with the cut form `form`."""
        loopback.reset()
        userinfo, query, decoded = self.SECRETS[secret]
        if call == "next page":
            root, echoed = loopback.url("stac").replace("://", "://" + userinfo), "stac/p2"
            respond(loopback, "stac/search",
                    page([item(1)], {"rel": "next", "href": "p2" + ("?" + query if query else "")}))
        else:  # the search path goes after the root's query
            root = loopback.url("stac", query).replace("://", "://" + userinfo)
            echoed = "stac" if query else "stac/search"
        loopback.plan(echoed, {"kind": "echo", "form": form})
        with pytest.raises(ValueError) as raised:
            if call == "composite":
                velmora.composite(root, **self.COMPOSITE)
            else:
                velmora.stac_search(root)
        cut = decoded[:echo_forms.CUT_SECRET]
        assert cut in loopback.log(echoed)[0]["echoed"]
        return str(raised.value), cut

    # Every cut form of a plain password, and every secret holding a sign of
    # queries ("&", "=") cut before "...".
    @pytest.mark.parametrize("call", ["first page", "next page", "composite"])
    @pytest.mark.parametrize("secret, form",
                             [("password", form) for form in echo_forms.CUT_ECHO_FORMS] +
                             [(secret, "ellipsis") for secret in SECRETS if secret != "password"])
    def test_cut_secrets_are_redacted(self, loopback, call, secret, form):
        message, cut = self.quoted(loopback, call, secret, form)
        assert "<redacted>" in message and cut[:8] not in message, message

    # A start followed by more text on its line is ordinary text: a link in a
    # query value that starts with "https://" hides no other link.
    @pytest.mark.parametrize("userinfo, query, body", [
        ("u:Zq8rT2vW9xY4bN7mK3pL5sQ@", "", 'Invalid password "Zq8rT2vW9xY" given'),
        ("u:Zq8rT2vW9xY4bN7mK3pL5sQ@", "", "Invalid password Zq8rT2vW9xY. Try again."),
        ("", "next=https://other.example/p", 'see https://docs.example/help\nor "https://" (none)'),
    ])
    def test_starts_followed_by_text_stay(self, loopback, userinfo, query, body):
        loopback.reset()
        respond(loopback, "stac" if query else "stac/search", body, status=400)
        with pytest.raises(ValueError) as raised:
            velmora.stac_search(loopback.url("stac", query).replace("://", "://" + userinfo))
        assert str(raised.value).endswith("Bad Request: " + body), str(raised.value)


class TestRedirectedSecrets:
    """A link without secrets redirected, through a link with user
    information, to a presigned link that quotes the request back: the
    server's text holds the presigned query and the Basic credentials made of
    the first hop's user information (the client keeps them for the same
    host). The secrets of every hop are the request's own: no message shows
    them, whatever the redirect status."""
    USER, PASSWORD = "h0puser", "h0pPassw0rd"
    CREDENTIAL = "AKIAEXAMPLE7%2F20240101%2Fus-east-1%2Fs3%2Faws4_request"
    SIGNATURE = "f00dfeedbeef0123456789"
    BASIC = __import__("base64").b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    SENT = [CREDENTIAL, SIGNATURE, BASIC]
    SECRETS = SENT + [USER, PASSWORD, CREDENTIAL.replace("%2F", "/")]

    # call -> (the call, the link redirected, how the message starts)
    CALLS = {
        "stac_search": (lambda loopback: velmora.stac_search(loopback.url("stac")), "stac/search",
                        "network error: STAC search returned HTTP 400 Bad Request: "),
        "next page": (lambda loopback: velmora.stac_search(loopback.url("stac")), "stac/p2",
                      "network error: STAC pagination returned HTTP 400 Bad Request: GET "),
        "composite": (lambda loopback: velmora.composite(loopback.url("stac"), "sentinel-2-l2a",
                                                         (10, 45, 10.1, 45.1), ["red"],
                                                         "2023-06-01/2023-06-30"),
                      "stac/search", "network error: STAC search returned HTTP 400 Bad Request: "),
        "cog_info": (lambda loopback: velmora.cog_info(loopback.url("x.tif")), "x.tif",
                     "HTTP 400 fetching http://127.0.0.1:"),
    }

    # White space the HTTP library skips before a Location value: blank, tab,
    # vertical tab, form feed, carriage return.
    LEADS = [" ", "\t", "\v", "\f", "\r", " \v\f\r\t"]

    @pytest.mark.parametrize("status, lead", [(s, "") for s in (301, 302, 303, 307, 308)] +
                             [(302, lead) for lead in LEADS])
    @pytest.mark.parametrize("call", list(CALLS))
    def test_no_hop_is_shown(self, loopback, call, status, lead):
        run, redirected, text = self.CALLS[call]
        loopback.reset()
        hop = lead + loopback.url("stac/hop").replace("://", f"://{self.USER}:{self.PASSWORD}@")
        target = loopback.url("stac/signed", f"X-Amz-Credential={self.CREDENTIAL}"
                                             f"&X-Amz-Signature={self.SIGNATURE}")
        if redirected == "stac/p2":
            respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2"}))
        # Twice: a COG is asked for its length, then for its header.
        for path, location in [(redirected, hop), ("stac/hop", target)]:
            loopback.plan(path, {"kind": "redirect", "status": status, "location": location,
                                 "count": 2})
        loopback.plan("stac/signed", {"kind": "echo", "count": 2})
        with pytest.raises(ValueError) as raised:
            run(loopback)
        message = str(raised.value)
        assert message.startswith(text), message
        echoed = loopback.log("stac/signed")[-1]["echoed"]
        assert all(s in echoed for s in self.SENT), echoed
        assert not [s for s in self.SECRETS if s in message], message


    # Locations the HTTP library reads as links to this host with the user
    # information, where the authority does not follow "scheme://".
    # A line feed ends the header line: the Location is empty, and the library
    # does not follow it (the redirect is the answer, which callers may retry).
    @pytest.mark.parametrize("lead", [""] + LEADS + ["\n"])
    @pytest.mark.parametrize("location", ["http:/{userinfo}@{host}/stac/hop",
                                          "http:///{userinfo}@{host}/stac/hop",
                                          "HTTP:///{userinfo}@{host}/stac/hop",
                                          "///{userinfo}@{host}/stac/hop"])
    @pytest.mark.parametrize("call", list(CALLS))
    def test_a_hop_without_an_authority_is_not_followed(self, loopback, call, location, lead):
        run, redirected, _ = self.CALLS[call]
        loopback.reset()
        if redirected == "stac/p2":
            respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": "p2"}))
        hop = lead + location.format(userinfo=f"{self.USER}:{self.PASSWORD}",
                                     host=loopback.base.removeprefix("http://"))
        loopback.plan(redirected, {"kind": "redirect", "location": hop, "count": 2})
        loopback.plan("stac/hop", {"kind": "echo", "count": 2})
        with pytest.raises(ValueError) as raised:
            run(loopback)
        message = str(raised.value)
        if lead != "\n":
            assert "redirect not followed: URL using bad/illegal format" in message, message
        assert loopback.log("stac/hop") == []
        assert not [s for s in self.SECRETS if s in message], message


# The calls that search a catalogue root the user typed.
calls_on_a_root = pytest.mark.parametrize("call", [
    lambda root: velmora.stac_search(root),
    lambda root: velmora.composite(root, "sentinel-2-l2a", (10, 45, 10.1, 45.1), ["red"],
                                   "2023-06-01/2023-06-30"),
], ids=["stac_search", "composite"])


@calls_on_a_root
def test_the_secrets_of_the_root_as_typed(loopback, call):
    """The search path goes after the root's query: the server receives
    "R00T.T0KEN/search", and may quote the token as the user typed it."""
    loopback.reset()
    respond(loopback, "stac", "token R00T.T0KEN has expired", status=403)
    with pytest.raises(ValueError) as raised:
        call(loopback.url("stac", "token=R00T.T0KEN"))
    message = str(raised.value)
    assert "has expired" in message and "R00T" not in message, message
    assert loopback.log("stac")[0]["path"] == "/stac"


@calls_on_a_root
def test_a_cut_start_whose_trailer_outruns_the_message(loopback, call):
    """The message shows the first 500 characters of the answer: a start
    followed by blanks past them counts as cut, whatever comes later."""
    loopback.reset()
    respond(loopback, "stac", '{"detail": "bad token R00T.T0' + " " * 3000 + '", "code": 7}',
            status=403)
    with pytest.raises(ValueError) as raised:
        call(loopback.url("stac", "token=R00T.T0KEN"))
    message = str(raised.value)
    assert "bad token <redacted>" in message and "R00T" not in message, message


class TestNextLinks:
    def run(self, loopback, root, link, second_path="stac/p2", params=None):
        link = {"rel": "next", "href": loopback.url(second_path), **link}
        respond(loopback, "stac/search", page([item(1)], link))
        respond(loopback, second_path, page([item(2)]))
        items = velmora.stac_search(root, **(params or {"limit": 5, "collections": ["c"]}))
        return items, loopback.log()

    def test_post_with_merge_keeps_the_request(self, loopback, root):
        items, log = self.run(loopback, root, {"method": "post", "merge": True,
                                                "body": {"token": "t2", "other": 1}})
        assert len(items) == 2
        assert log[1]["method"] == "POST"
        assert json.loads(log[1]["body"]) == {"collections": ["c"], "limit": 5, "token": "t2"}

    def test_post_without_merge_sends_only_the_body(self, loopback, root):
        _, log = self.run(loopback, root, {"method": "POST", "body": {"token": "t2", "other": 1}})
        assert log[1]["body"] == '{"token":"t2"}'

    @pytest.mark.parametrize("link", [{"method": "PUT"}, {}])
    def test_other_methods_are_one_get(self, loopback, root, link):
        _, log = self.run(loopback, root, link)
        assert [e["method"] for e in log] == ["POST", "GET"]

    def test_rel_is_case_sensitive(self, loopback, root):
        respond(loopback, "stac/search", page([item(1)], {"rel": "Next", "href": loopback.url("stac/p2")}))
        assert len(velmora.stac_search(root)) == 1
        assert len(loopback.log()) == 1

    def test_an_empty_page_ends_paging(self, loopback, root):
        respond(loopback, "stac/search", page([], {"rel": "next", "href": loopback.url("stac/search")}))
        assert velmora.stac_search(root) == []
        assert len(loopback.log()) == 1

    @pytest.mark.parametrize("method", ["GET", "POST"])
    @pytest.mark.parametrize("href", ["search?page=2", "../x/search", "/x/search?page=2",
                                      "?page=2", "//127.0.0.1:{port}/x/search"])
    def test_relative_links_resolve_against_their_page(self, loopback, root, href, method):
        from urllib.parse import urljoin, urlsplit
        href = href.format(port=loopback.port)
        second = urljoin(root + "/search", href)
        third = urljoin(second, "p3")  # against the page it came in, not the first
        respond(loopback, "stac/search", page([item(1)], {"rel": "next", "href": href, "method": method}))
        respond(loopback, urlsplit(second).path, page([item(2)], {"rel": "next", "href": "p3",
                                                                "method": method}))
        respond(loopback, urlsplit(third).path, page([item(3)]))
        assert [i["id"] for i in velmora.stac_search(root)] == ["item-1", "item-2", "item-3"]
        assert [(e["method"], e["path"], e["query"]) for e in loopback.log()] == [
            ("POST", "/stac/search", "")] + [
            (method, urlsplit(u).path, urlsplit(u).query) for u in (second, third)]

    def test_merged_limit_out_of_range(self, loopback, root):
        link = {"rel": "next", "href": loopback.url("stac/p2"), "method": "POST", "merge": True,
                "body": {"limit": 4294967296}}
        respond(loopback, "stac/search", page([item(1)], link))
        with pytest.raises(ValueError, match=r"^network error: parsing merged params: invalid value: integer `4294967296`"):
            velmora.stac_search(root)


def test_fixed_catalogue_hosts_through_a_proxy(loopback, monkeypatch):
    loopback.reset()
    monkeypatch.setenv("https_proxy", loopback.base)
    monkeypatch.setenv("no_proxy", "")
    monkeypatch.setenv("NO_PROXY", "")
    for catalog, host in [("pc", "planetarycomputer.microsoft.com:443"),
                          ("ES", "earth-search.aws.element84.com:443")]:
        with pytest.raises(ValueError, match=r"^network error: STAC search request failed: "):
            velmora.stac_search(catalog)
        assert [e["path"] for e in loopback.log() if e["method"] == "CONNECT"][-1] == host


def test_signing_goes_to_the_fixed_service(loopback, tmp_path):
    """Its retries last a minute: the call runs in a subprocess that is ended
    as soon as its first request is seen."""
    loopback.reset()
    env = python_env({"https_proxy": loopback.base, "no_proxy": "", "PATH": "/usr/bin:/bin"})
    code = "import velmora; velmora.stac_sign_href('https://a.blob.core.windows.net/c/x.tif', 'c')"
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            connects = [e["path"] for e in loopback.log() if e["method"] == "CONNECT"]
            if connects:
                break
            time.sleep(0.05)
        assert connects == ["planetarycomputer.microsoft.com:443"]
    finally:
        child.kill()
        child.wait()


@pytest.mark.parametrize("call, text", [
    (lambda server: velmora.stac_search(server.url), "network error: STAC search request failed: "),
    # The signing service's fixed host, reached through the server as a proxy.
    (lambda server: velmora.stac_sign_href("https://a.blob.core.windows.net/c/x.tif", "c"),
     "authentication error: PC sign request failed: "),
], ids=["search", "signing"])
def test_a_certificate_that_does_not_verify_fails_at_once(tmp_path, monkeypatch, call, text):
    """A verification failure is no passing fault: one connection, no retry
    (the search would otherwise wait 3.5 s, the signing a minute)."""
    from loopback import self_signed_https_server
    with self_signed_https_server(tmp_path) as server:
        monkeypatch.setenv("https_proxy", server.proxy)
        monkeypatch.setenv("no_proxy", "127.0.0.1")
        monkeypatch.setenv("NO_PROXY", "127.0.0.1")
        with pytest.raises(ValueError) as raised:
            call(server)
        assert str(raised.value).startswith(text) and "certificate" in str(raised.value)
        assert server.connections() == 1


def test_registered_after_the_cog_functions():
    names = velmora.__all__
    assert names[names.index("cog_fetch"):][:5] == [
        "cog_fetch", "cog_fetch_full", "cog_info", "stac_search", "stac_sign_href"]
    assert velmora.stac_sign_href.__text_signature__ == '(href, collection, catalog="pc")' or \
        velmora.stac_sign_href.__text_signature__ == "(href, collection, catalog='pc')"
