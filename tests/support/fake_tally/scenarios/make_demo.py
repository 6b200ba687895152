#!/usr/bin/python3
"""Writes demo.json beside this script: the company the stand-in Tally opens for the demo and the end-to-end
tests. Seeded, so the same file comes out every time; rerun after changing it and commit both.

  python3 tests/support/fake_tally/scenarios/make_demo.py
"""

import json
import os
import random
from datetime import date, timedelta
from decimal import Decimal, ROUND_HALF_UP

rng = random.Random(20240401)
HOME_STATE = "Maharashtra"
alter = [0]


def next_alter():
    alter[0] += 1
    return alter[0]


def money(value):
    return str(Decimal(value).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP))


def guid(kind, n):
    return "%08x-demo-4%03x-8%03x-%012x" % (0x0b6c8d9e, kind, n % 4096, n)


# Groups three levels deep: Tally's own primary groups, regions under the party groups, towns under those.
groups = []


def group(name, parent, primary):
    groups.append({"name": name, "guid": guid(1, len(groups) + 1), "alter_id": next_alter(),
                   "parent": parent, "primary_group": primary})


for name in ["Sundry Debtors", "Sundry Creditors", "Sales Accounts", "Purchase Accounts", "Current Liabilities",
             "Current Assets", "Bank Accounts", "Indirect Expenses", "Direct Expenses", "Capital Account"]:
    group(name, None, name)
group("Duties & Taxes", "Current Liabilities", "Current Liabilities")
group("GST Payable", "Duties & Taxes", "Current Liabilities")
group("Office & Admin Expenses", "Indirect Expenses", "Indirect Expenses")
group("Freight & Cartage", "Direct Expenses", "Direct Expenses")

REGIONS = {
    "West": [("Pune", HOME_STATE), ("Mumbai", HOME_STATE), ("Ahmedabad", "Gujarat")],
    "North": [("Delhi", "Delhi"), ("Jaipur", "Rajasthan"), ("Lucknow", "Uttar Pradesh")],
    "South": [("Bengaluru", "Karnataka"), ("Chennai", "Tamil Nadu"), ("Kochi", "Kerala")],
}
towns = []
for side, primary in [("Debtors", "Sundry Debtors"), ("Creditors", "Sundry Creditors")]:
    for region, places in REGIONS.items():
        region_name = "%s %s" % (side, region)
        group(region_name, primary, primary)
        for town, state in places:
            town_name = "%s – %s" % (side, town)
            group(town_name, region_name, primary)
            towns.append((primary, town_name, town, state))

STATE_CODES = {"Maharashtra": "27", "Gujarat": "24", "Delhi": "07", "Rajasthan": "08", "Uttar Pradesh": "09",
               "Karnataka": "29", "Tamil Nadu": "33", "Kerala": "32"}

FIRST = ["Sharma", "Gupta", "Patel", "Iyer", "Reddy", "Kulkarni", "Deshmukh", "Mehta", "Nair", "Joshi", "Singh",
         "Agarwal", "Menon", "Pillai", "Chatterjee", "Khan", "D'Souza", "Bose", "Rao", "Shetty"]
TRADE = ["Steel", "Traders", "Textiles", "Hardware", "Agencies", "Enterprises", "Distributors", "Electricals",
         "Plastics", "Paper Mart", "Foods", "Chemicals", "Pharma", "Auto Parts", "Packaging"]
SUFFIX = ["", " & Sons", " & Co.", " Pvt. Ltd.", " LLP", " & Brothers"]
NATIVE = ["श्री गणेश ट्रेडर्स", "लक्ष्मी एंटरप्राइजेज", "शिवम स्टील & कंपनी", "महालक्ष्मी वस्त्र भंडार",
          "सरस्वती पेपर मार्ट", "ஸ்ரீ முருகன் ஏஜென்சீஸ்", "ಶ್ರೀ ರಾಮ ಟ್ರೇಡರ್ಸ್", "Café Mocha Foods",
          "Zoë & Renée Exports", "Ñandu Naturals"]

ledgers = []
used = set()


def ledger(name, parent, primary, **extra):
    entry = {"name": name, "guid": guid(2, len(ledgers) + 1), "alter_id": next_alter(), "parent": parent,
             "primary_group": primary}
    entry.update(extra)
    ledgers.append(entry)
    return entry


def pan(n):
    letters = "ABCDEFGHJKLMNPQRSTUVWXYZ"
    return "AA%sP%s%04d%s" % (letters[n % 24], letters[(n // 24) % 24], n % 10000, letters[(n * 7) % 24])


parties = {"Sundry Debtors": [], "Sundry Creditors": []}
native = list(NATIVE)
for n in range(260):
    primary, town_group, town, state = towns[n % len(towns)]
    if n % 13 == 5 and native:
        name = native.pop(0)
    else:
        while True:
            name = "%s %s%s" % (rng.choice(FIRST), rng.choice(TRADE), rng.choice(SUFFIX))
            if name not in used:
                break
        if name in used:
            continue
    if name in used:
        continue
    used.add(name)
    registered = n % 5 != 3
    p = pan(n + 1)
    extra = {"opening_balance": money(0 if n % 4 else rng.randint(1000, 250000) * (1 if primary == "Sundry Debtors" else -1)),
             "state": state, "country": "India", "bill_wise": True,
             "gst_registration_type": "Regular" if registered else "Unregistered",
             "address": "%d, %s Market Road, %s" % (rng.randint(1, 400), rng.choice(["Station", "Gandhi", "Nehru", "MG"]), town),
             "pincode": "%06d" % rng.randint(110001, 695999)}
    if registered:
        extra["gstin"] = "%s%s%dZ%d" % (STATE_CODES[state], p, 1, n % 10)
        extra["pan"] = p
    if n % 7 == 0:
        extra["email"] = "accounts%d@example.in" % n
        extra["phone"] = "+91 98%08d" % rng.randint(0, 99999999)
    if primary == "Sundry Debtors":
        extra["credit_limit"] = money(rng.choice([50000, 100000, 250000, 500000]))
    ledger(name, town_group, primary, **extra)
    parties[primary].append((name, state))

RATES = [5, 12, 18, 28]
for rate in RATES:
    ledger("Sales @ %d%% GST" % rate, "Sales Accounts", "Sales Accounts")
    ledger("Interstate Sales @ %d%% GST" % rate, "Sales Accounts", "Sales Accounts")
    ledger("Purchase @ %d%% GST" % rate, "Purchase Accounts", "Purchase Accounts")
    ledger("Interstate Purchase @ %d%% GST" % rate, "Purchase Accounts", "Purchase Accounts")
for tax in ["CGST", "SGST", "IGST"]:
    ledger("Output %s" % tax, "GST Payable", "Current Liabilities")
    ledger("Input %s" % tax, "Duties & Taxes", "Current Liabilities")
ledger("TDS Payable u/s 194C", "Duties & Taxes", "Current Liabilities")
for name in ["Rent", "Electricity & Water", "Telephone & Internet", "Printing & Stationery", "Staff Welfare",
             "Repairs & Maintenance", "Travelling & Conveyance", "Audit Fees", "Bank Charges", "चाय-पानी खर्च"]:
    ledger(name, "Office & Admin Expenses", "Indirect Expenses")
ledger("Freight Inward", "Freight & Cartage", "Direct Expenses")
ledger("Loading & Unloading", "Freight & Cartage", "Direct Expenses")
for bank in ["HDFC Bank Current A/c", "State Bank of India – CC A/c", "ICICI Bank Savings"]:
    ledger(bank, "Bank Accounts", "Bank Accounts", opening_balance=money(-rng.randint(50000, 900000)))
ledger("Cash", "Current Assets", "Current Assets", opening_balance=money(-25000))
ledger("Proprietor's Capital", "Capital Account", "Capital Account", opening_balance=money(1500000))

stock = []


def master(kind, name, **extra):
    entry = {"kind": kind, "name": name, "guid": guid(3, len(stock) + 1), "alter_id": next_alter()}
    entry.update(extra)
    stock.append(entry)


for unit in ["Nos", "Kg", "Box", "Mtr", "Ltr"]:
    master("unit", unit)
CATEGORIES = [
    ("Hardware", 18, "7318", "Nos", ["Bolt M8", "Bolt M10", "Hex Nut M8", "Washer 10 mm", "Anchor Fastener 12 mm",
                                     "Hinge 4\" SS", "Tower Bolt 6\""]),
    ("Steel & Pipes", 18, "7306", "Kg", ["MS Pipe 1\"", "GI Pipe ¾\"", "TMT Bar 12 mm", "MS Angle 40×40",
                                         "SS Sheet 304"]),
    ("Electricals", 12, "8544", "Mtr", ["Copper Wire 1.5 sq mm", "Copper Wire 2.5 sq mm", "PVC Conduit 20 mm",
                                        "Flexible Cable 4 core"]),
    ("Packaging", 5, "4819", "Box", ["Corrugated Box 12×12", "Bubble Wrap Roll", "Stretch Film 18\"",
                                     "कागज़ की थैली (Paper Bag)"]),
    ("Paints & Chemicals", 28, "3208", "Ltr", ["Enamel Paint White", "Primer Red Oxide", "Thinner", "Wood Polish",
                                               "Epoxy Resin"]),
    ("Tools", 18, "8205", "Nos", ["Hammer 500 g", "Spanner Set 8 pc", "Screwdriver Set", "Measuring Tape 5 m",
                                  "Drill Bit Set"]),
]
items = []
for category, rate, hsn, unit, names in CATEGORIES:
    master("stock_group", category, parent="\u0004 Primary")
    for name in names:
        master("stock_item", name, parent=category, base_units=unit, gst_type_of_supply="Goods", hsn=hsn,
               opening_balance="%d %s" % (rng.randint(10, 500), unit))
        items.append((name, rate, hsn, unit, Decimal(rng.randint(40, 4000))))

vouchers = []
NARRATIONS = ["As per bill", "Goods supplied against PO", "माल भेजा गया", "Delivered via transport", None,
              "Part shipment", "Rate as agreed on phone"]


def voucher(kind, day, n):
    sales = kind == "Sales"
    party, state = rng.choice(parties["Sundry Debtors" if sales else "Sundry Creditors"])
    local = state == HOME_STATE
    lines = []
    for _ in range(rng.randint(1, 4)):
        item = rng.choice(items)
        if any(line[0][0] == item[0] for line in lines):
            continue
        qty = rng.randint(1, 60)
        price = item[4] * (Decimal("1.15") if sales else Decimal(1))
        price = price.quantize(Decimal("0.01"))
        lines.append((item, qty, price, (price * qty).quantize(Decimal("0.01"))))
    by_rate = {}
    for item, qty, price, value in lines:
        by_rate[item[1]] = by_rate.get(item[1], Decimal(0)) + value
    taxable = sum(by_rate.values())
    taxes = {}
    for rate, value in by_rate.items():
        tax = (value * rate / 100).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
        if local:
            half = (tax / 2).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
            taxes["CGST"] = taxes.get("CGST", Decimal(0)) + half
            taxes["SGST"] = taxes.get("SGST", Decimal(0)) + half
        else:
            taxes["IGST"] = taxes.get("IGST", Decimal(0)) + tax
    total = taxable + sum(taxes.values())
    # Tally's signs: credits positive, debits negative; the party is the deemed-positive side of a sale.
    sign = -1 if sales else 1
    number = ("AT/%s/%04d" % ("24-25", n)) if sales else ("P-%05d" % n)
    bill = number if sales else "%s/%d" % (party.split(" ")[0][:4].upper(), rng.randint(100, 9999))
    entries = [{"ledger": party, "is_deemed_positive": sales, "amount": money(sign * total),
                "bills": [{"name": bill, "bill_type": "New Ref", "amount": money(sign * total)}]}]
    prefix = "" if local else "Interstate "
    for rate, value in sorted(by_rate.items()):
        name = "%s%s @ %d%% GST" % (prefix, "Sales" if sales else "Purchase", rate)
        entries.append({"ledger": name, "is_deemed_positive": not sales, "amount": money(-sign * value),
                        "bills": []})
    for tax, value in sorted(taxes.items()):
        entries.append({"ledger": "%s %s" % ("Output" if sales else "Input", tax), "is_deemed_positive": not sales,
                        "amount": money(-sign * value), "bills": []})
    inventory = [{"stock_item": item[0], "billed_qty": "%d %s" % (qty, item[3]),
                  "actual_qty": "%d %s" % (qty, item[3]), "rate": "%s/%s" % (money(price), item[3]),
                  "amount": money(-sign * value), "hsn": item[2]} for item, qty, price, value in lines]
    entry = {"guid": guid(4 if sales else 5, n), "alter_id": next_alter(), "date": day.strftime("%Y%m%d"),
             "voucher_type": kind, "number": number, "party": party, "amount": money(total),
             "place_of_supply": state, "is_cancelled": n % 97 == 0, "is_optional": False,
             "entries": entries, "inventory_entries": inventory}
    narration = rng.choice(NARRATIONS)
    if narration:
        entry["narration"] = narration
    if not sales:
        entry["reference"] = bill
    vouchers.append(entry)


day = date(2024, 4, 1)
counts = {"Sales": 0, "Purchase": 0}
while day <= date(2025, 3, 31):
    if day.weekday() != 6:
        for kind, mean in [("Sales", 1.2), ("Purchase", 0.6)]:
            for _ in range(rng.choice([0, 1, 1, 2]) if mean > 1 else rng.choice([0, 0, 1, 1, 2])):
                counts[kind] += 1
                voucher(kind, day, counts[kind])
    day += timedelta(days=1)

scenario = {
    "product": "prime",
    "open_company": "Acme Traders",
    # As Tally does: a voucher posted again under its remote identifier is altered in place, so the
    # review's "Re-push to Tally" updates the voucher in the demo too.
    "remote_id_reimport": "alter",
    "companies": [
        {"name": "Acme Traders", "guid": "0b6c8d9e-demo-4222-8333-944455556666", "books_from": "20240401",
         "profile": {"gstin": "27AAACA1234A1Z5", "state": HOME_STATE, "pincode": "411001", "country": "India",
                     "address": ["Shop 12, Laxmi Road", "Pune"]},
         "groups": groups, "ledgers": ledgers, "stock": stock, "vouchers": vouchers},
        {"name": "भारत स्टोर्स & Co.", "guid": "0b6c8d9e-demo-4222-8333-944455557777", "books_from": "20240401",
         "profile": {"state": "Uttar Pradesh", "country": "India", "address": ["Hazratganj", "Lucknow"]},
         "groups": groups[:10], "ledgers": [], "stock": [], "vouchers": []},
    ],
}

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.json")
with open(path, "w", encoding="utf-8") as f:
    json.dump(scenario, f, ensure_ascii=False, indent=1)
    f.write("\n")
print("%s: %d groups, %d ledgers, %d stock masters, %d vouchers" %
      (path, len(groups), len(ledgers), len(stock), len(vouchers)))
