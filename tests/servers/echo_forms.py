"""The forms in which servers quote a request back (the loopback server's echo
fault): name -> the request text as such a server writes it."""
import base64
import html
import json
import re
from urllib.parse import quote, unquote, unquote_plus


def _json(text):
    return json.dumps(text)[1:-1]


def _each(escape):
    """Every character but ASCII letters and digits escaped."""
    return lambda text: "".join(c if c.isascii() and c.isalnum() else escape(c) for c in text)


# Every ASCII sign that has an HTML5 name, written as that name.
_HTML5_NAMES = {
    "\t": "Tab", "\n": "NewLine", "!": "excl", '"': "QUOT", "#": "num", "$": "dollar", "%": "percnt",
    "&": "AMP", "'": "apos", "(": "lpar", ")": "rpar", "*": "ast", "+": "plus", ",": "comma",
    ".": "period", "/": "sol", ":": "colon", ";": "semi", "<": "LT", "=": "equals", ">": "GT",
    "?": "quest", "@": "commat", "[": "lbrack", "\\": "bsol", "]": "rbrack", "^": "Hat",
    "_": "lowbar", "`": "grave", "{": "lbrace", "|": "verbar", "}": "rbrace",
}


def windows_1252(data):
    """Bytes as the web reads "latin1": windows-1252, the five bytes it leaves
    unassigned read as the C1 controls."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in data)


def _basic(rewrite):
    """The Basic credentials rewritten, the rest as received."""
    return lambda text: re.sub(r"(?<=Basic )[A-Za-z0-9+/=]+", lambda m: rewrite(m.group(0)), text)


# How many characters of the Basic credentials the cut form keeps.
CUT_BASIC = 18

ECHO_FORMS = {
    "as_received": lambda text: text,
    "json": _json,
    # Some encoders write "/" as "\/"; others "&<>" as \u escapes.
    "json_slash": lambda text: _json(text).replace("/", "\\/"),
    "json_html_safe": lambda text: (_json(text).replace("&", "\\u0026").replace("<", "\\u003c")
                                    .replace(">", "\\u003e")),
    "json_unicode": _each(lambda c: f"\\u{ord(c):04X}"),
    "html": html.escape,  # &amp; &lt; &gt; &quot; &#x27;
    "html_decimal": _each(lambda c: f"&#{ord(c)};"),
    "html5_named": lambda text: "".join(f"&{_HTML5_NAMES[c]};" if c in _HTML5_NAMES else c for c in text),
    "percent": lambda text: quote(text, safe=""),
    "percent_lower_hex": lambda text: re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(),
                                             quote(text, safe="")),
    "percent_twice": lambda text: quote(quote(text, safe=""), safe=""),
    "upper": str.upper,
    "lower": str.lower,
    "form_decoded": unquote_plus,  # "+" read as a blank
    "basic_unpadded": _basic(lambda b: b.rstrip("=")),
    "basic_url_safe": _basic(lambda b: b.replace("+", "-").replace("/", "_")),
    # The credentials also decoded, their UTF-8 bytes read as Latin-1.
    "basic_latin1": _basic(lambda b: f"{b} ({base64.b64decode(b).decode('latin-1')})"),
    "basic_windows_1252": _basic(lambda b: f"{b} ({windows_1252(base64.b64decode(b))})"),
    # The credentials cut short, their line ended as the request ends it.
    "basic_cut": _basic(lambda b: b[:CUT_BASIC]),
    # Each value glued to bytes that begin an escape with its first
    # characters ("5%1" before "a..." reads as "%1a"), "/" written "\/".
    "glued_escape": lambda text: _json(text).replace("/", "\\/").replace("=", "=5%1"),
}


# How many characters of a secret the cut forms keep.
CUT_SECRET = 12


def cut_secret(request):
    """The secret a cut form quotes, cut to CUT_SECRET characters: the
    password of the Basic credentials, or else the value of the query
    parameter "key", as the server decoded them."""
    basic = re.search(r"Basic ([A-Za-z0-9+/=]+)", request)
    if basic:
        secret = base64.b64decode(basic.group(1)).decode().partition(":")[2]
    else:
        secret = unquote(re.search(r"[?&]key=([^&\s]*)", request).group(1))
    return secret[:CUT_SECRET]


def _quoting_cut(template):
    return lambda request: template.format(cut=cut_secret(request))


# Sentences and HTML pages quoting a secret the server cut short: name -> the
# whole answer, in place of the request.
CUT_ECHO_FORMS = {name: _quoting_cut(template) for name, template in {
    "ellipsis": "Invalid password {cut}...",
    "html_curly_quotes": "<p>Invalid password &ldquo;{cut}&rdquo;</p>\n",
    "html_guillemets": "<p>Invalid password &laquo;{cut}&raquo;</p>",
    "html_single_quotes": "<p>Invalid password &lsquo;{cut}&rsquo;</p>",
    # Line ends turned into breaks, as page helpers do, or written as breaks.
    "html_break_newline": "Invalid password: {cut}<br />\nTry again.",
    "html_break": "Invalid password: {cut}<br>Try again.",
    "html_break_slash": "Invalid password: {cut}<br/>Try again.",
    "html_bracketed_ellipsis": "Invalid password: {cut} [&hellip;] rejected",
    "html_ellipsis_mldr": "Invalid password: {cut}&mldr; rejected",
    "html_nonbreaking_blank": "Invalid password: {cut}&nbsp;\nTry again.",
    "sentence": 'Invalid password "{cut}".',
    "two_dots": "Password {cut}.. rejected",
    "bracketed_two_dots": "Password {cut}[..] rejected",
    "got_expected": 'got "{cut}" expected "{cut}"',
}.items()}
