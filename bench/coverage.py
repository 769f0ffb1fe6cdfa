#!/usr/bin/env python3
"""How much of what real item pages hold reaches a seller's package.

Serves the saved item pages of the shared corpus (Taobao and Tmall desktop pages, Tmall mobile data
pages, 1688 offers) from a local marketplace of its own, reached by tovrel-cli as an HTTP proxy, with
what the marketplace's other hosts answered: a sale-data reply in the form real replies had in 2018
(a callback, \\u escapes, numbers, originalPrice + dynStock + promoData for the same combinations), a
category property reply that names every attribute and sale-property value of the page, pictures
at their full-size addresses (a thumbnail's address gets nothing), descriptions. tovrel-cli adds the
links, searches them, gives each 1688 offer a Taobao category id and exports the package with its
pictures.

What each page holds is read here on its own (Python's json and re over the page's data, nothing of
the program's patterns); what was taken is read from the package only, by value: the CSV fields,
and the picture files written beside it. A field counts as taken only when the package carries it.

usage: coverage.py [--cli PROGRAM] [--keep DIR] [--log] FOLDER...
"""

import argparse
import base64
import glob
import hashlib
import html
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from urllib.parse import urlsplit, parse_qs

SALE_PROPS = {"颜色分类": 1627207, "尺码": 20509}


def png(width=8, height=8):
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PICTURE = png()


def decode(data):
    for encoding in ("utf-8", "gb18030"):
        try:
            return data.decode(encoding)
        except UnicodeDecodeError:
            pass
    return data.decode("gb18030", errors="replace")


def json_after(text, marker):
    """The JSON value after the first mention of marker that has one."""
    decoder = json.JSONDecoder()
    for m in re.finditer(re.escape(marker), text):
        rest = text[m.end():m.end() + 200]
        lead = re.match(r"""\s*['"]?\s*[:=(]?\s*""", rest)
        at = m.end() + lead.end()
        if at < len(text) and text[at] in "{[":
            try:
                return decoder.raw_decode(text[at:])[0]
            except ValueError:
                continue
    return None


def number(text):
    try:
        return float(str(text).strip())
    except ValueError:
        return None


def full_size(address):
    """A picture's full-size fetch address as the package asks for it."""
    address = html.unescape(address.strip())
    if address.startswith("//"):
        address = "http:" + address
    address = address.replace("com/imgextra/", "com/bao/uploaded/").replace("img0", "gd")
    address = address.replace("taobaocdn.com", "alicdn.com")
    while True:
        m = re.search(r"_(?:\d+x\d+(?:q\d+)?)?(?:\.(?:jpe?g|png|gif|webp))?$", address, re.I)
        if not m or len(m.group(0)) <= 1:
            break
        name = address[:m.start()].rsplit("/", 1)[-1]
        if "." not in name or name.endswith("."):
            break
        address = address[:m.start()]
    return address


def path_key(key):
    values = [v for v in key.strip(";").split(";") if v]
    if not values or not all(re.fullmatch(r"\d+:\d+", v) for v in values):
        return None
    return ";".join(values)


class Page:
    """What one saved page holds, read on its own."""

    def __init__(self, path, form, item_id, text):
        self.path, self.form, self.id, self.text = path, form, item_id, text
        self.title = ""
        self.shown_price = None
        self.cid = ""
        self.place = ""
        self.quantity = None
        self.combos = {}  # path -> [price, stock]
        self.names = {}  # pid:vid -> name
        self.main = []
        self.value_pictures = {}  # pid:vid (1688: value name) -> address
        self.attributes = []  # (name, value)
        self.sale_props = []  # 1688: (name, [values])
        self.offer_combos = []  # 1688: ([names], price, stock)
        self.sale_reply = None
        self.value_ids = {}  # 1688: value name -> the Taobao category's pid:vid
        getattr(self, "read_" + form)()

    # --- the forms ---

    def read_desktop(self, tmall):
        t = self.text
        m = re.search(r"<title[^>]*>([^<]*)</title>", t)
        self.title = html.unescape(m.group(1)).strip() if m else ""
        sku = json_after(t, "skuMap") or {}
        for key, entry in sku.items():
            p = path_key(key)
            if p and isinstance(entry, dict):
                self.combos[p] = [number(entry.get("price")), entry.get("stock")]
        for m in re.finditer(r'<li[^>]*data-value="(\d+:\d+)"([^>]*)>(.*?)</li>', t, re.S):
            title = re.search(r'title="([^"]*)"', m.group(2))
            span = re.search(r"<span[^>]*>([^<]*)</span>", m.group(3))
            name = html.unescape((title or span).group(1)).strip() if (title or span) else ""
            if name:
                self.names[m.group(1)] = name
            bg = re.search(r"background(?:-image)?:\s*url\(([^)]*)\)", m.group(3))
            if bg:
                self.value_pictures[m.group(1)] = bg.group(1).strip("'\" ")
        memo = json_after(t, "propertyMemoMap") or {}
        for key, name in memo.items():
            self.names[key] = html.unescape(name)
        if tmall:
            setup = json_after(t, "TShop.Setup") or {}
            item = setup.get("itemDO", {})
            self.cid = str(item.get("categoryId") or setup.get("categoryId") or "")
            if not self.cid:
                m = re.search(r"categoryId[=:]\"?(\d+)", t)
                self.cid = m.group(1) if m else ""
            self.place = (item.get("prov") or "") + (item.get("city") or "")
            self.quantity = item.get("quantity")
            detail = setup.get("detail", {})
            self.shown_price = detail.get("defaultItemPrice") or item.get("reservePrice")
            for key, pictures in (setup.get("propertyPics") or json_after(t, "propertyPics") or {}).items():
                p = path_key(key)
                if p and pictures:
                    self.value_pictures.setdefault(p, pictures[0])
            thumbs = re.search(r'id="J_UlThumb"(.*?)</ul>', t, re.S)
            if thumbs:
                self.main = re.findall(r'<img[^>]*\ssrc="([^"]+)"', thumbs.group(1))
            attrs = re.search(r'id="J_AttrUL"[^>]*>(.*?)</ul>', t, re.S)
        else:
            m = re.search(r'data-catid="(\d+)"', t) or re.search(r"\bcatid\s*:\s*'?(\d+)", t)
            self.cid = m.group(1) if m else ""
            m = re.search(r'tb-rmb-num">([^<]*)<', t)
            self.shown_price = html.unescape(m.group(1)).strip() if m else None
            self.main = json_after(t, "auctionImages") or re.findall(r'<img[^>]*\sdata-src="([^"]+)"', t)
            m = re.search(r"old_quantity=(\d+)", t)
            self.quantity = m.group(1) if m else None
            attrs = re.search(r'attributes-list"[^>]*>(.*?)</ul>', t, re.S)
            m = re.search(r"""wholeSibUrl"?\s*:\s*["']([^"']+)""", t)
            self.sale_reply = html.unescape(m.group(1)) if m else None
        for item in re.findall(r"<li[^>]*>(.*?)</li>", attrs.group(1), re.S) if attrs else []:
            entry = html.unescape(re.sub(r"<[^>]*>", "", item)).strip()
            parts = re.split(r"[:：]", entry, maxsplit=1)
            if len(parts) == 2 and parts[0].strip() and parts[1].strip():
                self.attributes.append((parts[0].strip(), parts[1].strip()))

    def read_taobao(self):
        self.read_desktop(False)

    def read_tmall(self):
        self.read_desktop(True)

    def read_mobile(self):
        detail = json_after(self.text, "_DATA_Detail") or {}
        skip = json_after(self.text, "_DATA_Mdskip") or {}
        item = detail.get("item", {})
        self.title = item.get("title", "")
        self.cid = str(item.get("categoryId", ""))
        self.main = item.get("images") or []
        self.place = (skip.get("delivery") or {}).get("from", "")
        self.shown_price = ((skip.get("price") or {}).get("price") or {}).get("priceText")
        base = detail.get("skuBase") or skip.get("skuBase") or {}
        info = (skip.get("skuCore") or {}).get("sku2info") or {}
        for prop in base.get("props") or []:
            for value in prop.get("values") or []:
                key = "%s:%s" % (prop["pid"], value["vid"])
                self.names[key] = value.get("name", "")
                if value.get("image"):
                    self.value_pictures[key] = value["image"]
        for sku in base.get("skus") or []:
            own = info.get(str(sku.get("skuId")), {})
            self.combos[sku["propPath"]] = [number((own.get("price") or {}).get("priceText")),
                                            own.get("quantity")]
        self.quantity = (info.get("0") or {}).get("quantity")
        for group in (detail.get("props") or {}).get("groupProps") or []:
            for entries in group.values():
                for entry in entries:
                    for name, value in entry.items():
                        self.attributes.append((name.strip(), str(value).strip()))

    def read_offer(self):
        t = self.text
        m = re.search(r'<h1 class="d-title">([^<{]+)</h1>', t)
        self.title = html.unescape(m.group(1)).strip() if m else ""
        m = re.search(r"'refPrice':'([^']*)'", t)
        self.shown_price = m.group(1) if m else None
        for m in re.finditer(r'delivery-addr">([^<]*)<', t):
            if "{{" not in m.group(1):
                self.place = m.group(1).strip()
                break
        for m in re.finditer(r"data-imgs='([^']*)'", t):
            original = json.loads(html.unescape(m.group(1))).get("original")
            if original and original not in self.main:
                self.main.append(original)
        for prop in json_after(t, "skuProps") or []:
            values = [v["name"] for v in prop.get("value", [])]
            self.sale_props.append((prop["prop"], values))
            for v in prop.get("value", []):
                if v.get("imageUrl"):
                    self.value_pictures[v["name"]] = v["imageUrl"]
        for key, entry in (json_after(t, "skuMap") or {}).items():
            names = [a["value"] for a in entry.get("specAttrs", [])] or html.unescape(key).split(">")
            self.offer_combos.append((names, number(entry.get("discountPrice") or entry.get("price")),
                                      entry.get("canBookCount")))
        table = re.search(r"<tbody>(.*?)</table>", t, re.S)
        cells = re.findall(r"<td[^>]*>([^<]*)</td>", table.group(1)) if table else []
        for i in range(0, len(cells) - 1, 2):
            if cells[i].strip() and cells[i + 1].strip():
                self.attributes.append((html.unescape(cells[i]).strip(), html.unescape(cells[i + 1]).strip()))
        self.cid = "50010850"  # the Taobao category the seller gives the offer (bras)

    # --- what the marketplace's other hosts answer for it ---

    def sale_reply_text(self):
        """The 2018 form: stocks and prices per combination, one promotion each, the place escaped."""
        self.place = "广东佛山"
        skus, prices, promos = {}, {}, {}
        for i, (p, combo) in enumerate(sorted(self.combos.items())):
            key = ";" + p + ";"
            combo[1] = 10 + i
            skus[key] = {"holdQuantity": 0, "oversold": False, "sellableQuantity": 10 + i, "stock": 10 + i}
            if combo[0] is None:
                combo[0] = 20.0 + i
            prices[key] = {"price": "%.2f" % combo[0]}
            promos[key] = [{"price": "%.2f" % max(combo[0] - 1, 0.01), "type": "限时促销"}]
        prices["def"] = {"price": self.shown_price or ""}
        total = sum(c[1] for c in self.combos.values()) or 37
        if not self.combos:
            self.quantity = total
        reply = {"code": {"code": 0, "message": "SUCCESS"},
                 "data": {"deliveryFee": {"data": {"sendCity": self.place}},
                          "dynStock": {"holdQuantity": 0, "sellableQuantity": total, "stock": total, "sku": skus},
                          "originalPrice": prices, "promotion": {"promoData": promos}}}
        return "onSibRequestSuccess(" + json.dumps(reply, ensure_ascii=True) + ");"

    # --- what the package should carry ---

    def expected_price(self):
        prices = [c[0] for c in self.combos.values() if c[0] is not None]
        shown = number(self.shown_price) if self.shown_price is not None else None
        if self.form == "offer" and prices:
            return min(prices)
        if shown is not None:
            return shown
        return min(prices) if prices else None

    def expected_quantity(self):
        stocks = [int(c[1]) for c in self.combos.values() if c[1] is not None and str(c[1]).isdigit()]
        if stocks:
            return sum(stocks)
        return int(self.quantity) if self.quantity not in (None, "") else None


def props_reply(pages_by_cid):
    """A category property reply naming every attribute and sale-property value of its pages."""
    props, values = {}, []
    next_pid = [30000]

    def pid_of(name):
        if name not in props:
            props[name] = SALE_PROPS.get(name) or next_pid[0]
            next_pid[0] += 1
        return props[name]

    vid = 5000000
    known = {}  # (pid, value name) -> vid: a value has one id in a category

    def value_id(pid, name, spare=False):
        nonlocal vid
        if not spare and (pid, name) in known:
            return known[(pid, name)]
        values.append({"name": "备用%d" % vid if spare else name, "pid": pid, "vid": vid})
        if not spare:
            known[(pid, name)] = vid
        vid += 1
        return vid - 1

    for page in pages_by_cid:
        for name, offered in page.sale_props:
            pid = pid_of("颜色分类" if name.startswith("颜色") else name)
            # The first value (and any the category names) by its own name; the rest onto spare
            # value ids, in order.
            exact = [v for i, v in enumerate(offered) if i == 0 or (pid, v) in known]
            for value in offered:
                page.value_ids[value] = "%d:%d" % (pid, value_id(pid, value, spare=value not in exact))
        for names, combo_price, stock in page.offer_combos:
            ids = [page.value_ids.get(n) for n in names]
            if all(ids):
                page.combos[";".join(ids)] = [combo_price, stock]
        for value, address in list(page.value_pictures.items()):
            if value in page.value_ids:
                page.value_pictures[page.value_ids[value]] = page.value_pictures.pop(value)
        for value, key in page.value_ids.items():
            page.names[key] = value
    # The item properties after the sale properties' values, so that the value ids left for an
    # offer's own value names come first in the category's order.
    for page in pages_by_cid:
        for name, value in page.attributes:
            for piece in value.split():
                value_id(pid_of(name), piece)
    items = [{"is_sale_prop": name in SALE_PROPS, "name": name, "pid": pid} for name, pid in props.items()]
    reply = {"props": {"itemprops_get_response": {"item_props": {"item_prop": items}}},
             "propvalues": {"itempropvalues_get_response": {"prop_values": {"prop_value": values}}}}
    return json.dumps(reply, ensure_ascii=False, separators=(",", ":")).replace("/", "\\/"), values, props


class Market(http.server.BaseHTTPRequestHandler):
    routes = {}  # full address -> (content type, bytes)
    pictures = set()
    sale = {}  # item id -> reply
    mtop = {}  # item id -> the data interface's reply
    props = {}  # cid -> reply
    log = None

    def do_GET(self):
        address = self.path
        parts = urlsplit(address)
        query = parse_qs(parts.query)
        if Market.log is not None:
            Market.log.append(address)
        if address in Market.routes:
            kind, body = Market.routes[address]
        elif parts.path.endswith("/mtop.taobao.detail.getdetail/6.0/"):
            item = json.loads(query.get("data", ["{}"])[0]).get("itemNumId", "")
            kind, body = "application/javascript; charset=utf-8", Market.mtop.get(
                item, 'mtopjsonp1({"ret":["FAIL_BIZ_ITEM_NOT_FOUND::宝贝不存在"],"data":{}})').encode()
        elif "sib.htm" in parts.path and query.get("itemId", [""])[0] in Market.sale:
            kind, body = "text/plain; charset=utf-8", Market.sale[query["itemId"][0]].encode()
        elif parts.path.endswith("ajax_props.do") and query.get("cid", [""])[0] in Market.props:
            kind, body = "application/json; charset=utf-8", Market.props[query["cid"][0]].encode()
        elif address in Market.pictures:
            kind, body = "image/png", PICTURE
        elif re.search(r"\.(jpe?g|png|gif|webp)\b|alicdn\.com/|/img/ibank/", address, re.I):
            self.send_error(404)
            return
        else:
            kind, body = "text/plain; charset=utf-8", "var desc='<p>描述</p>';".encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def read_package(folder):
    csv = glob.glob(os.path.join(folder, "KVR_*.csv"))
    if not csv:
        return [], ""
    text = open(csv[0], "rb").read().decode("utf-16")
    lines = text.split("\n")
    names = lines[1].split("\t")
    rows = [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]
    return rows, csv[0][:-4]


def unquote(field):
    return field[1:-1] if len(field) >= 2 and field[0] == '"' and field[-1] == '"' else field


def load_pages(folders):
    pages = []
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "**", "*"), recursive=True)):
            base = os.path.basename(path)
            m = re.search(r"(\d{8,})\.(html?|js)$", base)
            if not m:
                continue
            form = ("mobile" if "mobile" in path else "offer" if "1688-offer" in path else
                    "tmall" if "tmall-item" in path else "taobao" if "/taobao-item/" in path else None)
            if form is None:
                continue
            # The local marketplace answers plain HTTP only: the pages' https addresses are served
            # as http ones (the program fetches what the page names either way).
            text = decode(open(path, "rb").read()).replace("https://", "http://")
            pages.append(Page(path, form, m.group(1), text))
    return pages


def link_of(page):
    return {"taobao": "http://item.taobao.com/item.htm?id=%s",
            "tmall": "http://detail.tmall.com/item.htm?id=%s",
            "mobile": "http://detail.m.tmall.com/item.htm?id=%s",
            "offer": "http://detail.1688.com/offer/%s.html"}[page.form] % page.id


def holds_item(row, page):
    """Whether a table row (tovrel-cli table --json) is the page's item: its link (column 9) names
    the item's number. The program lists a mobile link as the item's desktop one."""
    link = row[9] if len(row) > 9 else ""
    return re.search(r"(?:[?&]id=|/offer/)%s(?:\D|$)" % page.id, link) is not None


def run_cli(cli, workdir, *args, log=None):
    result = subprocess.run([cli, "--workdir", workdir] + list(args), capture_output=True, text=True,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if log:
        print("$ tovrel-cli", " ".join(args), "->", result.returncode, file=sys.stderr)
        sys.stderr.write(result.stderr[-3000:])
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(os.path.dirname(__file__), "..", "build", "src", "tovrel-cli"))
    parser.add_argument("--keep", help="keep the working folders and packages here")
    parser.add_argument("--log", action="store_true", help="show what tovrel-cli said")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    pages = load_pages(args.folders)
    if not pages:
        print("no item pages under " + " ".join(args.folders), file=sys.stderr)
        return 2
    for page in pages:
        Market.routes[link_of(page)] = ("text/html; charset=utf-8", page.text.encode())
        if page.form == "mobile":
            # Today the item's desktop page (where the program sends a mobile link) builds the item
            # in the browser and holds none of it; the same data comes from the marketplace's data
            # interface, in the reply's form: _DATA_Detail's objects, and _DATA_Mdskip as the JSON
            # text of apiStack's first entry.
            Market.routes["http://detail.tmall.com/item.htm?id=%s" % page.id] = (
                "text/html; charset=utf-8", b"<html><head><meta charset='utf-8'></head><body><div id='app'></div></body></html>")
            data = dict(json_after(page.text, "_DATA_Detail") or {})
            data["apiStack"] = [{"name": "esi", "value": json.dumps(json_after(page.text, "_DATA_Mdskip") or {},
                                                                    ensure_ascii=False)}]
            Market.mtop[page.id] = "mtopjsonp1(%s)" % json.dumps(
                {"api": "mtop.taobao.detail.getdetail", "v": "6.0", "ret": ["SUCCESS::调用成功"], "data": data},
                ensure_ascii=False)
        if page.sale_reply:
            Market.sale[page.id] = page.sale_reply_text()
        for address in page.main + list(page.value_pictures.values()):
            Market.pictures.add(full_size(address))
    by_cid = {}
    for page in pages:
        if page.cid:
            by_cid.setdefault(page.cid, []).append(page)
    category_values = {}
    for cid, group in by_cid.items():
        Market.props[cid], category_values[cid], _ = props_reply(group)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Market)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    os.environ["http_proxy"] = "http://127.0.0.1:%d" % server.server_port
    os.environ.pop("no_proxy", None)
    os.environ.pop("NO_PROXY", None)

    root = args.keep or tempfile.mkdtemp(prefix="coverage-")
    rows = {}
    for source, forms in (("taobao", ("taobao", "tmall", "mobile")), ("1688", ("offer",))):
        group = [p for p in pages if p.form in forms]
        if not group:
            continue
        workdir = os.path.join(root, source)
        out = os.path.join(workdir, "out")
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(workdir, "service.ini"), "w") as ini:
            ini.write("[service]\nHead=http://\n")
        run_cli(args.cli, workdir, "source", source, log=args.log)
        run_cli(args.cli, workdir, "add", *[link_of(p) for p in group], log=args.log)
        run_cli(args.cli, workdir, "search", log=args.log)
        table = json.loads(run_cli(args.cli, workdir, "table", "--json").stdout or "[]")
        for number_, row in enumerate(table[1:], start=1):
            for page in group:
                if holds_item(row, page) and page.form == "offer":
                    run_cli(args.cli, workdir, "edit", str(number_), "--category-id", page.cid, log=args.log)
        run_cli(args.cli, workdir, "select", "all", log=args.log)
        run_cli(args.cli, workdir, "export", out, log=args.log)
        package, pictures = read_package(out)
        files = set(os.listdir(pictures)) if pictures and os.path.isdir(pictures) else set()
        # Package rows in table order; the table's rows name their links.
        for i, row in enumerate(table[1:]):
            for page in group:
                if holds_item(row, page) and i < len(package):
                    rows[page.path] = (package[i], files)
    server.shutdown()

    fields = ["title", "price", "category", "quantity", "place", "combinations", "aliases", "main pics",
              "sku pics", "attributes"]
    held_total = dict.fromkeys(fields, 0)
    taken_total = dict.fromkeys(fields, 0)
    print("%-48s" % "page (taken/held)" + "".join("%13s" % f for f in fields))
    for page in pages:
        row, files = rows.get(page.path, ({}, set()))
        held, taken = {}, {}

        def count(field, h, t):
            held[field], taken[field] = h, t
            held_total[field] += h
            taken_total[field] += t

        title = unquote(row.get("title", ""))
        count("title", 1 if page.title else 0, 1 if page.title and title and title in page.title else 0)
        price = page.expected_price()
        count("price", 1 if price is not None else 0,
              1 if price is not None and number(row.get("price", "")) == price else 0)
        count("category", 1 if page.cid else 0, 1 if page.cid and row.get("cid") == page.cid else 0)
        quantity = page.expected_quantity()
        count("quantity", 1 if quantity is not None else 0,
              1 if quantity is not None and row.get("num") == str(quantity) else 0)
        place = page.place.replace(" ", "")
        got = unquote(row.get("location_state", "")) + unquote(row.get("location_city", ""))
        count("place", 1 if place else 0, 1 if place and got == place else 0)

        # Combinations: each once, with its own price and stock.
        entries = []
        for e in re.finditer(r"([\d.]+):(\d*)::((?:\d+:\d+;?)+?)(?=(?:[\d.]+:\d*::)|$)",
                             unquote(row.get("skuProps", ""))):
            entries.append((number(e.group(1)), e.group(2), ";".join(v for v in e.group(3).split(";") if v)))
        expected = [(c[0], str(c[1]) if c[1] is not None else "", p) for p, c in page.combos.items()]
        got_combos = 0
        for combo_price, stock, p in expected:
            same = [e for e in entries if sorted(e[2].split(";")) == sorted(p.split(";"))]
            if len(same) == 1 and (combo_price is None or same[0][0] == combo_price) and same[0][1] == stock:
                got_combos += 1
        count("combinations", len(expected), got_combos)

        alias = unquote(row.get("propAlias", ""))
        count("aliases", len(page.names),
              sum(1 for k, n in page.names.items() if (k + ":" + n.replace(":", "：").replace(";", "；") + ";") in alias))

        picture_field = unquote(row.get("picture", ""))

        def written_picture(address, kind):
            name = hashlib.md5(full_size(address).encode()).hexdigest()
            return (re.search(name + ":" + kind, picture_field, re.I) is not None and
                    any(f.lower() == name + ".tbi" for f in files))

        main = list(dict.fromkeys(full_size(a) for a in page.main))
        count("main pics", len(main), sum(1 for a in main if written_picture(a, "1:")))
        count("sku pics", len(page.value_pictures),
              sum(1 for a in page.value_pictures.values() if written_picture(a, "2:0:")))
        pairs = re.findall(r"\d+:\d+", unquote(row.get("cateProps", "")))
        wanted = sum(len(v.split()) for _, v in page.attributes)
        count("attributes", wanted, min(len(pairs), wanted))

        print("%-48s" % os.path.basename(page.path)[-48:] +
              "".join("%13s" % ("%d/%d" % (taken[f], held[f]) if held[f] else "-") for f in fields))
    held_all = sum(held_total.values())
    taken_all = sum(taken_total.values())
    print("%-48s" % ("all %d pages" % len(pages)) + "".join("%13s" % ("%d/%d" % (taken_total[f], held_total[f])) for f in fields))
    print("the package carries %d of %d values the pages hold: %.0f %%" % (taken_all, held_all,
                                                                           100.0 * taken_all / max(held_all, 1)))
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
