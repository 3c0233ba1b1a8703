#!/usr/bin/env python3
"""The module's document reader beside Python's expat on generated answers.

For every answer the verdict (well-formed or not) and the elements read
(depth, local name, text, attributes) must agree, also up to the fault of an
answer that is not well-formed. Python's expat is read with namespace
processing off, and the reader's own rules are applied to its events here,
independently of the module's code: prefixes stripped from element names,
xmlns attributes dropped, an element's text its first run of character data
that is not white space alone (trimmed), or a CDATA section met before it.

Two of the reader's rules are its own, and answers that meet them are
counted apart, each with its reason: a document type declaration is refused
(a SOAP 1.1 message holds none), and only UTF-8, UTF-16, ISO-8859-1,
US-ASCII and windows-1252 are read (Python's expat reads any single-byte
encoding Python has a codec for).

Usage: agreement.py PATH-TO-kestra_xml_tree [--count N]
"""
import os
import random
import subprocess
import sys
import tempfile
import xml.parsers.expat as expat

READER_ENCODINGS = {"utf-8", "utf-16", "utf-16le", "utf-16be", "iso-8859-1",
                    "us-ascii", "windows-1252"}


class Refused(Exception):
    pass


def escaped(b):
    out = []
    for c in b:
        if 0x20 <= c < 0x7F and c not in (0x5C, 0x7C):
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    return "".join(out)


def trimmed(s):
    i, j = 0, len(s)
    while i < j and ord(s[i]) <= 32:
        i += 1
    while j > i and ord(s[j - 1]) <= 32:
        j -= 1
    return s[i:j]


def python_reading(data):
    """(verdict, element lines, reason the reader's own rule applies)."""
    p = expat.ParserCreate()
    elements, stack = [], []
    run = {"on": False, "cdata": False, "buf": []}
    own_rule = []

    def end_run():
        if run["on"] and stack and not stack[-1][1]:
            t = trimmed("".join(run["buf"]))
            if t:
                elements[stack[-1][0]][2] = t
                stack[-1][1] = True
        run["on"] = False

    def start(name, attrs):
        end_run()
        local = name.split(":", 1)[1] if ":" in name else name
        pairs = zip(attrs[0::2], attrs[1::2])  # ordered_attributes: flat
        kept = [(k, v) for k, v in pairs if not k.startswith("xmlns")]
        elements.append([len(stack), local, "", kept])
        stack.append([len(elements) - 1, False])

    def end(name):
        end_run()
        stack.pop()

    def chars(s):
        if not run["on"]:
            run.update(on=True, cdata=False, buf=[])
        run["buf"].append(s)

    def start_cdata():
        end_run()
        run.update(on=True, cdata=True, buf=[])

    def end_cdata():
        if stack and not stack[-1][1]:
            elements[stack[-1][0]][2] = "".join(run["buf"])
            stack[-1][1] = True
        run["on"] = False

    def doctype(*_):
        own_rule.append("document type declaration refused")
        raise Refused()

    def xmldecl(version, encoding, standalone):
        if encoding and encoding.lower() not in READER_ENCODINGS:
            own_rule.append("encoding %s not read" % encoding)
            raise Refused()

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.StartCdataSectionHandler = start_cdata
    p.EndCdataSectionHandler = end_cdata
    p.CommentHandler = lambda d: end_run()
    p.ProcessingInstructionHandler = lambda t, d: end_run()
    p.StartDoctypeDeclHandler = doctype
    p.XmlDeclHandler = xmldecl
    p.ordered_attributes = True
    p.specified_attributes = False
    ok = True
    try:
        p.Parse(data, True)
    except (expat.ExpatError, Refused):
        ok = False
    except LookupError:  # an encoding Python has no codec for
        ok = False
    end_run()
    lines = []
    for depth, name, text, attrs in elements:
        line = "%d|%s|%s" % (depth, escaped(name.encode()), escaped(text.encode()))
        for k, v in attrs:
            line += "|%s=%s" % (escaped(k.encode()), escaped(v.encode()))
        lines.append(line)
    return ok, lines, own_rule


# --- generated answers ------------------------------------------------------

PREFIXES = ["", "soapenv:", "S:", "a:b:"]
ENCODINGS = [None, "UTF-8", "utf-16", "UTF-16LE", "ISO-8859-1", "US-ASCII",
             "windows-1252", "latin1", "cp1252", "x-unknown"]


def body(rng, prefix):
    texts = ["APPROVED", " 4000=2912 ", "A&amp;B", "&lt;x&gt;", "&#65;&#x42;",
             "&#0000000052;&#x0030;", "caf\u00e9", "\u20ac5", "",
             "<![CDATA[ a<b>&amp; ]]>tail", "  <![CDATA[c]]>  ", "a<!--c-->b",
             "x<?pi d?>y", "\r\n\t", "line\r\nbreak", "\u4e2d"]
    parts = []
    for i in range(rng.randint(1, 6)):
        name = rng.choice(["status", "STAN", "pan", "track2", "x:UTI", "amount"])
        attrs = ""
        if rng.random() < 0.4:
            attrs = rng.choice([' name="Response Code"', " a='1' b=\"2\"",
                                ' xmlns:x="urn:x"', ' xsi:nil="true"',
                                ' a="&#x9;t&#10;"', ' a="]]>"'])
        parts.append("<%s%s>%s</%s>" % (name, attrs, rng.choice(texts), name))
        if rng.random() < 0.2:
            parts.append(rng.choice(["<!-- note -->", "<?pi x?>", "\n  "]))
    return ("<%sEnvelope xmlns:%s=\"urn:e\"><%sBody><%stransactResponse>%s"
            "</%stransactResponse></%sBody></%sEnvelope>") % (
        prefix, (prefix.split(":")[0] or "e"), prefix, prefix, "".join(parts),
        prefix, prefix, prefix)


BREAKS = [
    lambda d: d.replace("</status>", "</statux>", 1),
    lambda d: d.replace("<status>", '<status a="1" a="2">', 1),
    lambda d: d.replace("<status>", '<status a="<">', 1),
    lambda d: d + "<!-- a -- b -->",
    lambda d: d.replace("APPROVED", "&bogus;", 1),
    lambda d: d.replace("APPROVED", "APP\x01ROVED", 1),
    lambda d: d + "text after",
    lambda d: d + "<second/>",
    lambda d: "<!DOCTYPE Envelope [<!ENTITY s \"APPROVED\">]>" + d,
    lambda d: "<!DOCTYPE Envelope>" + d,
    lambda d: d.replace("APPROVED", "a&b", 1),
    lambda d: d.replace("APPROVED", "a]]>b", 1),
    lambda d: d[: len(d) // 2],
    lambda d: d.replace("APPROVED", "&#0;", 1),
    lambda d: d.replace("APPROVED", "&#1234567890;", 1),
]


def encode(rng, doc, encoding):
    decl = "" if encoding is None else \
        '<?xml version="1.0" encoding="%s"?>' % encoding
    text = decl + doc
    name = (encoding or "utf-8").lower()
    try:
        if name in ("utf-16", "utf-16le"):
            data = text.encode("utf-16-le")
            return (b"\xff\xfe" + data) if name == "utf-16" or rng.random() < .5 else data
        if name in ("iso-8859-1", "latin1"):
            return text.encode("latin-1", "replace")
        if name in ("windows-1252", "cp1252"):
            return text.encode("cp1252", "replace")
        if name == "us-ascii":
            return text.encode("ascii", "xmlcharrefreplace")
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return text.encode("utf-8")


def byte_breaks(rng, data):
    choice = rng.randrange(5)
    if choice == 0:  # an invalid UTF-8 byte
        i = rng.randrange(len(data))
        return data[:i] + b"\xff" + data[i:]
    if choice == 1:  # a UTF-8 surrogate
        return data.replace(b"APPROVED", b"\xed\xa0\x80", 1)
    if choice == 2:  # cut anywhere
        return data[: rng.randrange(len(data))]
    if choice == 3:  # a name starting with a multiplication sign
        return data.replace(b"<status", "<\u00d7status".encode(), 1)
    return b"\n" + data  # the declaration after a line break


def answers(count, rng):
    for i in range(count):
        doc = body(rng, rng.choice(PREFIXES))
        if rng.random() < 0.35:
            doc = rng.choice(BREAKS)(doc)
        data = encode(rng, doc, rng.choice(ENCODINGS))
        if rng.random() < 0.1:
            data = byte_breaks(rng, data)
        yield data


def main():
    tool = sys.argv[1]
    count = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--count" else 3000
    rng = random.Random(20270104)
    docs = list(answers(count, rng))
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, data in enumerate(docs):
            path = os.path.join(folder, "%05d.xml" % i)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        out = []
        for k in range(0, len(paths), 500):
            out.append(subprocess.run([tool] + paths[k:k + 500], check=True,
                                      capture_output=True).stdout.decode("ascii"))
    ours = {}
    for block in "".join(out).split("== ")[1:]:
        lines = block.rstrip("\n").split("\n")
        ours[lines[0]] = (lines[1] == "well-formed", lines[2:])
    agreed, own, differ = 0, {}, []
    for path, data in zip(paths, docs):
        ok, lines, rule = python_reading(data)
        mine_ok, mine_lines = ours[path]
        if rule:
            own[rule[0]] = own.get(rule[0], 0) + 1
            if mine_ok:
                differ.append((data, "reader read what its rule refuses"))
            continue
        if ok != mine_ok or lines != mine_lines:
            differ.append((data, "python %s %s / reader %s %s" %
                           (ok, lines, mine_ok, mine_lines)))
        else:
            agreed += 1
    print("agreement: %d answers agree" % agreed)
    for reason, n in sorted(own.items()):
        print("  the reader's own rule, %s: %d" % (reason, n))
    for data, why in differ[:10]:
        print("DIFFERENCE: %r\n  %s" % (data[:300], why))
    print("differences: %d" % len(differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
