"""The forms in which servers quote a request back (the loopback server's echo
fault): name -> the request text as such a server writes it."""
import html
import json
import re
from urllib.parse import quote, unquote_plus


def _json(text):
    return json.dumps(text)[1:-1]


def _each(escape):
    """Every character but ASCII letters and digits escaped."""
    return lambda text: "".join(c if c.isascii() and c.isalnum() else escape(c) for c in text)


def _basic(rewrite):
    """The Basic credentials rewritten, the rest as received."""
    return lambda text: re.sub(r"(?<=Basic )[A-Za-z0-9+/=]+", lambda m: rewrite(m.group(0)), text)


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
    "percent": lambda text: quote(text, safe=""),
    "percent_lower_hex": lambda text: re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(),
                                             quote(text, safe="")),
    "percent_twice": lambda text: quote(quote(text, safe=""), safe=""),
    "upper": str.upper,
    "lower": str.lower,
    "form_decoded": unquote_plus,  # "+" read as a blank
    "basic_unpadded": _basic(lambda b: b.rstrip("=")),
    "basic_url_safe": _basic(lambda b: b.replace("+", "-").replace("/", "_")),
}
