#!/usr/bin/env python3
"""Makes law databases in the Jet format from a real Jet 3 file that nobody here wrote (the sample
trading database of shared/fixtures/jet), by renaming tables and fields in its bytes:

  make_jet_law_fixture.py <nwind.mdb> <law database> <update package> [damaged]

  law database    Orders    -> law     (830 rows)  OrderID->Xh ShipName->Title ShipCity->Unit
                                                   OrderDate->Date EmployeeID->Type
                  Employees -> xz2     (9 rows)    EmployeeID->Xh City->Unit BirthDate->Date
                                                   ReportsTo->Type Notes->content (a memo); Title stays
  update package  Employees -> Updata  (9 rows)    the same fields as xz2

Every other byte stays as it is: the pages, rows, memos and indexes are the original program's.
With "damaged", the first row of law and of Updata each get one bit flipped, the one that marks a
deleted row: a reader that passes over such rows loses a law without a word.
A name is renamed in place: a shorter name is padded with NUL bytes, which the reader ends the name
at; a field list keeps its length in the table definition by padding, so nothing after it moves.
"""

import struct
import sys

PAGE = 2048  # Jet 3
CATALOG_TDEF = 2  # the system table MSysObjects

ORDERS = ["OrderID", "CustomerID", "EmployeeID", "OrderDate", "RequiredDate", "ShippedDate", "ShipVia", "Freight",
          "ShipName", "ShipAddress", "ShipCity", "ShipRegion", "ShipPostalCode", "ShipCountry"]
EMPLOYEES = ["EmployeeID", "LastName", "FirstName", "Title", "TitleOfCourtesy", "BirthDate", "HireDate", "Address",
             "City", "Region", "PostalCode", "Country", "HomePhone", "Extension", "Photo", "Notes", "ReportsTo"]
ORDERS_TO_LAW = {"OrderID": "Xh", "ShipName": "Title", "ShipCity": "Unit", "OrderDate": "Date", "EmployeeID": "Type"}
EMPLOYEES_TO_LAW = {"EmployeeID": "Xh", "City": "Unit", "BirthDate": "Date", "ReportsTo": "Type", "Notes": "content"}


def name_list(names):
    return b"".join(bytes([len(n)]) + n.encode("ascii") for n in names)


def rename_fields(data, names, renames):
    """Rewrites the field list of every table definition page that holds it."""
    old = name_list(names)
    new_names = [renames.get(n, n).encode("ascii") for n in names]
    spare = len(old) - sum(1 + len(n) for n in new_names)
    if spare < 0:
        raise SystemExit("the new names are longer than the old ones")
    # The spare bytes pad the first renamed field that got shorter.
    for i, n in enumerate(names):
        if n in renames and len(renames[n]) < len(n):
            new_names[i] += b"\0" * spare
            break
    new = b"".join(bytes([len(n)]) + n for n in new_names)
    assert len(new) == len(old)
    found = 0
    for p in range(len(data) // PAGE):
        base = p * PAGE
        if data[base] != 0x02:
            continue
        i = data.find(old, base, base + PAGE)
        if i >= 0:
            data[i:i + len(new)] = new
            found += 1
    if not found:
        raise SystemExit("field list not found: " + ", ".join(names))
    return new


def damage_first_row(data, field_list, flag):
    """Sets `flag` on the first row of the first data page of the table with this field list."""
    owners = set()
    for p in range(len(data) // PAGE):
        base = p * PAGE
        if data[base] == 0x02 and data.find(field_list, base, base + PAGE) >= 0:
            owners.add(p)
    for p in range(len(data) // PAGE):
        base = p * PAGE
        if data[base] != 0x01 or struct.unpack("<I", data[base + 4:base + 8])[0] not in owners:
            continue
        if struct.unpack("<H", data[base + 8:base + 10])[0] == 0:
            continue
        data[base + 11] |= flag
        return
    raise SystemExit("no data page found")


def rename_table(data, old, new):
    """Renames every catalog name that is exactly `old` (the table, and forms of the same name)."""
    old_b = old.encode("ascii")
    new_b = new.encode("ascii").ljust(len(old_b), b"\0")
    found = 0
    for p in range(len(data) // PAGE):
        base = p * PAGE
        if data[base] != 0x01 or struct.unpack("<I", data[base + 4:base + 8])[0] != CATALOG_TDEF:
            continue
        i = data.find(old_b, base, base + PAGE)
        while i >= 0:
            before = data[i - 1]
            after = data[i + len(old_b)]
            if not chr(before).isalnum() and not chr(after).isalnum() and after != ord(" "):
                data[i:i + len(old_b)] = new_b
                found += 1
            i = data.find(old_b, i + 1, base + PAGE)
    if not found:
        raise SystemExit("catalog name not found: " + old)


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    source = bytearray(open(sys.argv[1], "rb").read())

    damaged = len(sys.argv) == 5 and sys.argv[4] == "damaged"

    law = bytearray(source)
    law_fields = rename_fields(law, ORDERS, ORDERS_TO_LAW)
    rename_fields(law, EMPLOYEES, EMPLOYEES_TO_LAW)
    rename_table(law, "Orders", "law")
    rename_table(law, "Employees", "xz2")
    if damaged:
        damage_first_row(law, law_fields, 0x40)
    open(sys.argv[2], "wb").write(law)

    package = bytearray(source)
    package_fields = rename_fields(package, EMPLOYEES, EMPLOYEES_TO_LAW)
    rename_table(package, "Employees", "Updata")
    if damaged:
        damage_first_row(package, package_fields, 0x40)
    open(sys.argv[3], "wb").write(package)


if __name__ == "__main__":
    main()
