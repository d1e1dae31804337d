#!/usr/bin/env python3
"""Writes realistic absolute URLs, one per line, for the URL benchmark.

usage: make_urls.py COUNT OUTPUT [SEED]

The mix is what a desktop shell and its pages see: mostly http(s) addresses
with a few path segments and a query, some with ports, user info or a
fragment, and a share of the cases that make a parser do work: upper-case
schemes and hosts, internationalised hosts, IPv4 in dotted and legacy forms,
IPv6, dot segments, characters that need percent-encoding, and a few
non-special schemes. The same COUNT and SEED always give the same file.
"""
import random
import sys

WORDS = [
    "app", "api", "v1", "v2", "users", "bookmarks", "search", "static", "assets", "img", "images",
    "docs", "blog", "2024", "2025", "07", "news", "article", "index.html", "main.js", "style.css",
    "logo.png", "settings", "profile", "account", "login", "session", "sso", "feed", "items", "cart",
    "checkout", "media", "download", "files", "report.pdf", "wiki", "Special:Search", "en", "fa",
    "de", "product", "category", "tag", "page", "comments", "thread", "issues", "pull", "raw",
]
HOST_WORDS = [
    "example", "tovak", "web", "mail", "cdn", "static", "news", "shop", "github", "wikipedia",
    "docs", "api", "accounts", "login", "media", "files", "blog", "forum", "maps", "video",
]
TLDS = ["com", "org", "net", "ir", "de", "io", "co.uk", "dev", "app", "info"]
IDN_HOSTS = [
    "m\u00fcnchen.de", "\u0646\u0634\u0627\u0646\u06a9.tovak.ir", "b\u00fccher.example", "\u4f8b\u3048.jp",
    "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", "caf\u00e9.fr", "stra\u00dfe.de",
    "\u0645\u062b\u0627\u0644.\u0627\u06cc\u0631\u0627\u0646", "xn--mnchen-3ya.de", "\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com",
]
KEYS = ["q", "page", "id", "lang", "sort", "ref", "utm_source", "utm_medium", "next", "ticket", "v", "s"]
VALUES = [
    "1", "2", "20", "desc", "en", "fa", "news", "email", "AbCdEfGhIjKl", "%2Fapp%2Fbookmarks", "true",
    "hello+world", "a%20b", "x y", "\u0633\u0644\u0627\u0645", "caf\u00e9", "1.0.0.13", "{json}", "a'b",
]
FRAGMENTS = ["top", "section-2", "comments", "L120", "x y", "\u0628\u062e\u0634", "/route/inner", "a`b"]
ODD_SEGMENTS = [".", "..", "%2e", "%2E%2E", "a b", "caf\u00e9", "x^y", "{id}", "%41%42", "\u0641\u0627\u06cc\u0644"]


def pick_host(r):
    kind = r.random()
    if kind < 0.70:
        labels = [r.choice(HOST_WORDS) for _ in range(r.choice([1, 1, 2, 2, 3]))]
        host = ".".join(labels) + "." + r.choice(TLDS)
        if r.random() < 0.5:
            host = "www." + host
    elif kind < 0.80:
        host = r.choice(IDN_HOSTS)
    elif kind < 0.88:
        octets = [str(r.randrange(256)) for _ in range(4)]
        host = ".".join(octets)
        legacy = r.random()
        if legacy < 0.15:
            host = "0x%x" % r.randrange(1 << 32)
        elif legacy < 0.25:
            host = "0%o.%d.%d.%d" % (r.randrange(256), r.randrange(256), r.randrange(256), r.randrange(256))
    elif kind < 0.95:
        groups = ["%x" % r.randrange(1 << 16) for _ in range(8)]
        shape = r.random()
        if shape < 0.4:
            host = "[2001:db8::%x]" % r.randrange(1 << 16)
        elif shape < 0.6:
            host = "[::1]"
        elif shape < 0.75:
            host = "[::ffff:192.168.%d.%d]" % (r.randrange(256), r.randrange(256))
        else:
            host = "[" + ":".join(groups) + "]"
    else:
        host = "localhost"
    if r.random() < 0.12:
        host = host.upper()
    return host


def pick_path(r):
    segments = []
    for _ in range(r.choice([2, 2, 3, 3, 4, 4, 5, 6, 7])):
        segments.append(r.choice(ODD_SEGMENTS) if r.random() < 0.08 else r.choice(WORDS))
    path = "/" + "/".join(segments)
    if segments and r.random() < 0.15:
        path += "/"
    if r.random() < 0.03:
        path = path.replace("/", "\\")
    return path


def pick_query(r):
    pairs = [r.choice(KEYS) + "=" + r.choice(VALUES) for _ in range(r.choice([1, 2, 3, 3, 4, 5]))]
    return "?" + "&".join(pairs)


def special_url(r):
    scheme = r.choices(["https", "http", "wss", "ws", "ftp"], weights=[60, 25, 5, 4, 3])[0]
    if r.random() < 0.08:
        scheme = scheme.upper()
    url = scheme + "://"
    if r.random() < 0.04:
        url += "user" + (":secret" if r.random() < 0.5 else "") + "@"
    url += pick_host(r)
    if r.random() < 0.10:
        url += ":" + str(r.choice([80, 443, 8080, 8443, 3000, 21, 5000]))
    url += pick_path(r)
    if r.random() < 0.7:
        url += pick_query(r)
    if r.random() < 0.10:
        url += "#" + r.choice(FRAGMENTS)
    return url


def other_url(r):
    kind = r.random()
    if kind < 0.35:
        return "file://" + r.choice(["", "", "localhost", "server"]) + r.choice(["/C:", "", "/home/user"]) + pick_path(r)
    if kind < 0.55:
        return "mailto:" + r.choice(KEYS) + "@" + r.choice(HOST_WORDS) + "." + r.choice(TLDS)
    if kind < 0.70:
        return "data:text/plain," + r.choice(VALUES)
    if kind < 0.85:
        return "git+ssh://git@" + r.choice(HOST_WORDS) + ".com" + pick_path(r)
    return "blob:https://" + pick_host(r) + "/" + "%08x-%04x" % (r.randrange(1 << 32), r.randrange(1 << 16))


def main():
    count = int(sys.argv[1])
    output = sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 0x75726C
    r = random.Random(seed)
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        for _ in range(count):
            out.write((special_url(r) if r.random() < 0.93 else other_url(r)) + "\n")


if __name__ == "__main__":
    main()
