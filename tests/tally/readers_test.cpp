// Value rules of the export readers, the AlterID marks and the company profile.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "adapters/tally/readers.hpp"
#include "tally/pieces.hpp"

namespace vq::tally {
namespace {

// The export readers are called below through these: each reads its input whole and also fed in
// pieces every way testing::feeds names, and every way must give the same records and the same
// error.
template <class Whole, class FromReader>
auto whole_and_in_pieces(std::string_view xml, Whole whole, FromReader from_reader) {
  // The whole read is the reference and also the result, so the expectations in the tests check
  // the values while this function only checks that reading in pieces agrees with it.
  auto want = whole();
  // A text of 500 bytes is read 504 more times: five fixed piece sizes and 499 splits. Above 2048
  // bytes only the five sizes remain, which keeps the tests with large inputs affordable.
  for (const auto& f : testing::feeds(xml.size())) {
    // A source and a reader are used up by one read, so each feed gets new ones.
    testing::PiecesSource source(xml, f.cuts);
    XmlReader r(source);
    const auto got = from_reader(r);
    // The error text is compared too, so a position named in it must not depend on where the input
    // was cut.
    if (got.value != want.value || got.error != want.error) {
      // ASSERT macros need a function returning void, so this records a failure and leaves the
      // loop. The first differing feed is enough to find the cause, and hundreds of others would
      // often repeat it.
      ADD_FAILURE() << "read in " << f.name << " differs from the whole read; error "
                    << got.error.value_or("none") << " against " << want.error.value_or("none");
      break;
    }
  }
  return want;
}

// It has the same name as the reader it wraps. Unqualified calls in the tests find this one first,
// in the unnamed namespace, while the tally:: calls inside it reach the functions declared
// directly in vq::tally. Dropping that qualifier would hide the real reader behind the wrapper.
Parsed<std::vector<ports::TallyLedger>> parse_ledgers(std::string_view xml) {
  return whole_and_in_pieces(
      xml, [&] { return tally::parse_ledgers(xml); },
      [](XmlReader& r) { return tally::parse_ledgers(r); });
}

Parsed<std::vector<ports::TallyGroup>> parse_groups(std::string_view xml) {
  return whole_and_in_pieces(
      xml, [&] { return tally::parse_groups(xml); },
      [](XmlReader& r) { return tally::parse_groups(r); });
}

Parsed<std::vector<ports::TallyStockMaster>> parse_stock_masters(std::string_view xml,
                                                                 std::string_view element,
                                                                 std::string_view kind) {
  return whole_and_in_pieces(
      xml, [&] { return tally::parse_stock_masters(xml, element, kind); },
      [&](XmlReader& r) { return tally::parse_stock_masters(r, element, kind); });
}

// The reader fed in pieces is also given the length of the full text, which it could not learn
// from the source before the end.
Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(std::string_view xml) {
  return whole_and_in_pieces(
      xml, [&] { return tally::parse_vouchers(xml); },
      [&](XmlReader& r) { return tally::parse_vouchers(r, xml.size()); });
}

std::string ledgers(const std::string& inner) { return "<ENVELOPE>" + inner + "</ENVELOPE>"; }

// For inputs expected to read without an error. The check is not fatal, so the records that were
// read are still returned and compared by the caller.
std::vector<ports::TallyLedger> read_ledgers(const std::string& xml) {
  auto p = parse_ledgers(xml);
  EXPECT_FALSE(p.error) << *p.error;
  return p.value;
}

TEST(LedgerReader, ValueRules) {
  // Repeated and blank elements show which value is taken: the first GUID, and for ALTERID 42,
  // since the blank one before it is skipped and 43 comes too late. The blank PARTYGSTIN gives way
  // to LEDGERGSTIN. ADDRESS and COUNTRYNAME inside LEDGSTREGDETAILS.LIST must not reach the
  // ledger's own address and country.
  const auto l = read_ledgers(ledgers(
      "<LEDGER NAME=\" Sharma &amp; Sons \" RESERVEDNAME=\"\"><GUID> g1 </GUID><GUID>g2</GUID>"
      "<ALTERID> </ALTERID><ALTERID>42</ALTERID><ALTERID>43</ALTERID>"
      "<OPENINGBALANCE>-1500.00</OPENINGBALANCE><CREDITLIMIT>25000</CREDITLIMIT>"
      "<PARTYGSTIN> </PARTYGSTIN><LEDGERGSTIN>27AAAPS1234B1Z2&#4;</LEDGERGSTIN>"
      "<GSTREGISTRATIONTYPE>Regular</GSTREGISTRATIONTYPE>"
      "<LEDGSTREGDETAILS.LIST><GSTREGISTRATIONTYPE>Composition</GSTREGISTRATIONTYPE>"
      "<ADDRESS>not an address "
      "line</ADDRESS><COUNTRYNAME>Nowhere</COUNTRYNAME></LEDGSTREGDETAILS.LIST>"
      "<ADDRESS.LIST><ADDRESS>12 Main Road</ADDRESS><ADDRESS>  </ADDRESS><ADDRESS>Pune</ADDRESS>"
      "</ADDRESS.LIST><COUNTRYNAME>\x01India</COUNTRYNAME><ISBILLWISEON>Yes</ISBILLWISEON>"
      "<LEDGERPHONE></LEDGERPHONE><LEDGERMOBILE>98200 00000</LEDGERMOBILE>"
      "<EMAIL>a@b.in</EMAIL><PINCODE>411001</PINCODE><INCOMETAXNUMBER>AAAPS1234B</INCOMETAXNUMBER>"
      "<LEDSTATENAME>Maharashtra</LEDSTATENAME><_PRIMARYGROUP>Current Liabilities</_PRIMARYGROUP>"
      "</LEDGER>"));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].name, "Sharma & Sons");
  EXPECT_EQ(l[0].guid, "g1");
  EXPECT_EQ(l[0].alter_id, 42);
  EXPECT_EQ(l[0].parent, "");  // no PARENT: empty text
  EXPECT_EQ(l[0].primary_group, "Current Liabilities");
  EXPECT_EQ(l[0].opening_balance, "-1500.00");
  EXPECT_EQ(l[0].credit_limit, "25000");
  EXPECT_EQ(l[0].gstin, "27AAAPS1234B1Z2");          // control character removed
  EXPECT_EQ(l[0].gst_registration_type, "Regular");  // the outside value wins
  // The lines of ADDRESS.LIST are joined with a comma and a space, and the blank middle line
  // leaves no empty part behind.
  EXPECT_EQ(l[0].address, "12 Main Road, Pune");
  EXPECT_EQ(l[0].country, "India");
  EXPECT_EQ(l[0].bill_wise, true);
  EXPECT_EQ(l[0].phone, "98200 00000");
  EXPECT_EQ(l[0].email, "a@b.in");
  EXPECT_EQ(l[0].pincode, "411001");
  EXPECT_EQ(l[0].pan, "AAAPS1234B");
  EXPECT_EQ(l[0].state, "Maharashtra");
  EXPECT_FALSE(l[0].is_deleted);
}

TEST(LedgerReader, NestedGstinAndFlagsAndDrops) {
  // The body is placed in a ledger that already has a name and a GUID, so a row only lists what it
  // is about. reg stands last with a default because only the first row sets it.
  struct Case {
    const char* body;
    std::optional<std::string> gstin;
    std::optional<bool> bill_wise;
    std::int64_t alter_id;
    std::optional<std::string> reg = std::nullopt;
  };
  // In the first row the later list replaces A by B, but the blank GSTIN after it does not erase
  // B. An unreadable ALTERID gives 0 when no other follows, and 7 in the second row, where one
  // does. A GSTIN outside the list is not read. A flag is true for yes in any case, false for
  // other text such as Y, and absent when only empty elements were seen.
  const Case cases[] = {
      {"<LEDGSTREGDETAILS.LIST><GSTIN>A</GSTIN><GSTREGISTRATIONTYPE>Composition"
       "</GSTREGISTRATIONTYPE></LEDGSTREGDETAILS.LIST>"
       "<LEDGSTREGDETAILS.LIST><GSTIN>B</GSTIN><GSTIN> </GSTIN><GSTREGISTRATIONTYPE>&#4;Regular "
       "</GSTREGISTRATIONTYPE></LEDGSTREGDETAILS.LIST>"
       "<ISBILLWISEON> no </ISBILLWISEON><ALTERID>abc</ALTERID>",
       "B", false, 0, "Regular"},
      {"<GSTIN>outside</GSTIN><ISBILLWISEON>Y</ISBILLWISEON><ALTERID>abc</ALTERID>"
       "<ALTERID>7</ALTERID>",
       std::nullopt, false, 7},
      {"<ISBILLWISEON></ISBILLWISEON><ISBILLWISEON>YES</ISBILLWISEON><ALTERID>+15</ALTERID>",
       std::nullopt, true, 15},
      {"<ISBILLWISEON></ISBILLWISEON><ALTERID>-3</ALTERID>", std::nullopt, std::nullopt, -3},
      // The first non-blank of PARTYGSTIN and LEDGERGSTIN wins over the list's.
      {"<PARTYGSTIN>P</PARTYGSTIN><LEDGERGSTIN>L</LEDGERGSTIN>"
       "<LEDGSTREGDETAILS.LIST><GSTIN>N</GSTIN></LEDGSTREGDETAILS.LIST>",
       "P", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto l = read_ledgers(
        ledgers(std::string("<LEDGER NAME=\"L\"><GUID>g</GUID>") + c.body + "</LEDGER>"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].gstin, c.gstin);
    EXPECT_EQ(l[0].bill_wise, c.bill_wise);
    EXPECT_EQ(l[0].alter_id, c.alter_id);
    EXPECT_EQ(l[0].gst_registration_type, c.reg);
  }
  // Without a usable name or GUID a ledger is dropped; its neighbours are not affected.
  const auto l = read_ledgers(ledgers(
      "<LEDGER NAME=\"A\"><GUID>a</GUID></LEDGER><LEDGER NAME=\"  \"><GUID>b</GUID></LEDGER>"
      "<LEDGER><GUID>c</GUID></LEDGER><LEDGER NAME=\"D\"><GUID/></LEDGER>"
      "<LEDGER NAME=\"E\"><GUID> </GUID></LEDGER><LEDGER NAME=\"Bad & "
      "name\"><GUID>f</GUID></LEDGER>"
      "<LEDGER NAME=\"G\"><GUID>g</GUID></LEDGER><LEDGER NAME=\"G\"><GUID>g</GUID></LEDGER>"
      // A ledger inside a ledger: the outer end tag must not add a record without name or GUID.
      "<LEDGER NAME=\"Outer\"><GUID>o</GUID><LEDGER NAME=\"Inner\"><GUID>i</GUID></LEDGER>"
      "</LEDGER>"));
  // Kept are A, both G and Inner. The others lack a name or GUID that is more than blanks, or have
  // a bare ampersand in the name, which makes that ledger unusable without ending the read. Inner
  // takes the place of Outer, whose own name and GUID are gone by the time its end tag comes.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].name, "A");
  EXPECT_EQ(l[1].name, "G");
  EXPECT_EQ(l[2].name, "G");  // duplicates are not merged
  EXPECT_EQ(l[3].name, "Inner");
  EXPECT_EQ(l[3].guid, "i");
}

TEST(LedgerReader, ReaderErrorIsReportedWithWhatWasComplete) {
  const auto p = parse_ledgers(
      ledgers("<LEDGER NAME=\"A\"><GUID>a</GUID></LEDGER><LEDGER NAME=\"B\"><GUID>b</GUID></LEDGER>"
              "<LEDGER NAME=\"C\"><GUID>c</GUID>"));
  // C has its name and GUID but no end tag. A ledger counts only once its end tag is read, so the
  // error comes with A and B alone.
  ASSERT_EQ(p.value.size(), 2u);
  ASSERT_TRUE(p.error);
  EXPECT_NE(p.error->find("line 1"), std::string::npos);
}

TEST(GroupReader, ParentRules) {
  // Primary as a parent means the group is at the top, so it is read as no parent. The match
  // ignores case, a leading control character and blanks, but needs the whole text: Primary Assets
  // stays a real parent. The group named only by a control character has no usable name and is
  // dropped, which puts Inner at index 4.
  const auto p = parse_groups(
      "<E><GROUP NAME=\"Sundry Creditors\"><GUID>g1</GUID><PARENT>&#4; Primary</PARENT>"
      "<ALTERID>5</ALTERID></GROUP>"
      "<GROUP NAME=\"B\"><GUID>g2</GUID><PARENT>PRIMARY</PARENT></GROUP>"
      "<GROUP NAME=\"C\"><GUID>g3</GUID><PARENT>Primary Assets</PARENT>"
      "<_PRIMARYGROUP>Assets</_PRIMARYGROUP></GROUP>"
      "<GROUP NAME=\"D\"><GUID>g4</GUID></GROUP><GROUP NAME=\"&#4;\"><GUID>g5</GUID></GROUP>"
      "<GROUP NAME=\"Outer\"><GUID>o</GUID><GROUP NAME=\"Inner\"><GUID>i</GUID></GROUP></GROUP>"
      "</E>");
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 5u);
  EXPECT_EQ(p.value[4].name, "Inner");  // and no nameless record for the outer end tag
  EXPECT_EQ(p.value[0].parent, std::nullopt);
  EXPECT_EQ(p.value[0].alter_id, 5);
  EXPECT_EQ(p.value[1].parent, std::nullopt);
  EXPECT_EQ(p.value[2].parent, "Primary Assets");
  EXPECT_EQ(p.value[2].primary_group, "Assets");
  EXPECT_EQ(p.value[3].parent, std::nullopt);
}

TEST(StockReader, RecordElementAndValues) {
  const std::string xml =
      "<E><UNIT NAME=\"Nos\"><GUID>u1</GUID><ALTERID>3</ALTERID><PARENT>x</PARENT></UNIT>"
      "<STOCKITEM NAME=\"Bolt\"><GUID>s1</GUID></STOCKITEM></E>";
  // The second argument picks the element that makes a record, and the third is copied into kind.
  // The STOCKITEM in the same text is therefore passed over here.
  auto units = parse_stock_masters(xml, "UNIT", "unit");
  ASSERT_EQ(units.value.size(), 1u);
  EXPECT_EQ(units.value[0].kind, "unit");
  EXPECT_EQ(units.value[0].parent, "x");
  EXPECT_EQ(units.value[0].alter_id, 3);
  auto items = parse_stock_masters(
      "<E><STOCKITEM NAME=\" Bolt\x02 \"><GUID>s1</GUID><PARENT>&#4; Primary</PARENT>"
      "<BASEUNITS>Nos</BASEUNITS><OPENINGBALANCE>10 Nos</OPENINGBALANCE>"
      "<GSTTYPEOFSUPPLY>Goods</GSTTYPEOFSUPPLY><HSNCODE> </HSNCODE></STOCKITEM>"
      "<STOCKITEM><GUID>s2</GUID></STOCKITEM></E>",
      "STOCKITEM", "stock_item");
  // The second item has a GUID but no NAME and is dropped.
  ASSERT_EQ(items.value.size(), 1u);
  const auto& s = items.value[0];
  // The control character and the blanks around the name are both removed. In the parent below,
  // the blank behind the control character goes as well.
  EXPECT_EQ(s.name, "Bolt");
  EXPECT_EQ(s.parent, "Primary");  // kept, unlike a group's
  EXPECT_EQ(s.base_units, "Nos");
  EXPECT_EQ(s.opening_balance, "10 Nos");
  EXPECT_EQ(s.gst_type_of_supply, "Goods");
  // A blank HSNCODE reads as absent, not as empty text.
  EXPECT_EQ(s.hsn, std::nullopt);
}

TEST(VoucherReader, ValueRules) {
  // The first voucher repeats elements on purpose: the first usable value stays, so ALTERID skips
  // abc and takes +15, and the second NARRATION and the late GUID change nothing. Its entries,
  // bills and items include incomplete ones, placed between or beside complete ones so that a
  // value carried over from one to the next would show.
  const auto p = parse_vouchers(
      "<ENVELOPE><VOUCHER><GUID>v1</GUID><ALTERID>abc</ALTERID><ALTERID>+15</ALTERID>"
      "<DATE>20240415</DATE><VOUCHERTYPENAME>Purchase</VOUCHERTYPENAME><VOUCHERNUMBER>SS/1"
      "</VOUCHERNUMBER><NARRATION>first &lt;one&gt; &#65;&#x41;&nbsp;</NARRATION>"
      "<NARRATION>second</NARRATION><AMOUNT>1180.00</AMOUNT><ISCANCELLED> Yes </ISCANCELLED>"
      "<ISOPTIONAL>true</ISOPTIONAL><PARTYLEDGERNAME>Sharma</PARTYLEDGERNAME>"
      "<ENTRY><LEDGERNAME>Sharma</LEDGERNAME><ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE>"
      "<AMOUNT>1180.00</AMOUNT><AMOUNT>999</AMOUNT><BILLALLOC><BILLREF>SS/1</BILLREF>"
      "<BILLTYPE>New Ref</BILLTYPE><BILLAMOUNT>1180.00</BILLAMOUNT></BILLALLOC>"
      "<BILLALLOC><BILLTYPE>Agst Ref</BILLTYPE></BILLALLOC></ENTRY>"
      "<ENTRY><ISDEEMEDPOSITIVE>Yes</ISDEEMEDPOSITIVE></ENTRY>"
      "<ENTRY><LEDGERNAME>Purchase</LEDGERNAME><ISDEEMEDPOSITIVE>YES</ISDEEMEDPOSITIVE></ENTRY>"
      "<ITEM><BILLEDQTY>1 Nos</BILLEDQTY><AMOUNT>5</AMOUNT></ITEM>"
      "<ITEM><STOCKITEMNAME>Bolt</STOCKITEMNAME><AMOUNT>-1000.00</AMOUNT><RATE>500/Nos</RATE>"
      "<HSNCODE>7318</HSNCODE></ITEM><GUID>ignored</GUID></VOUCHER>"
      "<VOUCHER><GUID>v2</GUID><VOUCHERTYPENAME> </VOUCHERTYPENAME></VOUCHER>"
      "<VOUCHER><GUID>v3</GUID><VOUCHERTYPENAME>Sales</VOUCHERTYPENAME><ALTERID>-3</ALTERID>"
      "<ISCANCELLED>Y</ISCANCELLED></VOUCHER></ENVELOPE>");
  ASSERT_FALSE(p.error);
  // The second voucher has a GUID but a blank type name, so it is dropped and v3 comes next.
  ASSERT_EQ(p.value.size(), 2u);
  const auto& v = p.value[0];
  EXPECT_EQ(v.guid, "v1");
  EXPECT_EQ(v.alter_id, 15);
  EXPECT_EQ(v.date, "20240415");
  EXPECT_EQ(v.number, "SS/1");
  // The references 65 and x41 are decimal and hexadecimal for the same letter A. The nbsp
  // reference at the end leaves nothing visible in the result.
  EXPECT_EQ(v.narration, "first <one> AA");
  EXPECT_EQ(v.amount, "1180.00");  // not overwritten by entry or item amounts
  EXPECT_TRUE(v.is_cancelled);
  // Only yes counts as set: the flag above has blanks around it and still counts, while true here
  // and Y in the last voucher do not.
  EXPECT_FALSE(v.is_optional);
  // The middle entry has a flag but no LEDGERNAME, so it is dropped and Purchase moves to index 1.
  ASSERT_EQ(v.entries.size(), 2u);
  // The entry gives two amounts and the first one stays.
  EXPECT_EQ(v.entries[0].amount, "1180.00");
  EXPECT_FALSE(v.entries[0].is_deemed_positive);
  // The second allocation has a type but no BILLREF, and without a reference there is no bill.
  ASSERT_EQ(v.entries[0].bills.size(), 1u);
  EXPECT_EQ(v.entries[0].bills[0].name, "SS/1");
  EXPECT_EQ(v.entries[0].bills[0].bill_type, "New Ref");
  EXPECT_EQ(v.entries[0].bills[0].amount, "1180.00");
  EXPECT_EQ(v.entries[1].ledger, "Purchase");
  EXPECT_TRUE(v.entries[1].is_deemed_positive);
  // A missing entry amount is empty text, not zero, so a caller can tell it from a stated 0.
  EXPECT_EQ(v.entries[1].amount, "");
  ASSERT_EQ(v.inventory_entries.size(), 1u);  // the unnamed item is dropped and does not leak
  EXPECT_EQ(v.inventory_entries[0].stock_item, "Bolt");
  // The quantity of 1 Nos belonged to the unnamed item before this one.
  EXPECT_EQ(v.inventory_entries[0].billed_qty, "");
  EXPECT_EQ(v.inventory_entries[0].amount, "-1000.00");
  EXPECT_EQ(v.inventory_entries[0].rate, "500/Nos");
  EXPECT_EQ(p.value[1].guid, "v3");
  EXPECT_EQ(p.value[1].date, "");
  EXPECT_EQ(p.value[1].alter_id, -3);
  EXPECT_FALSE(p.value[1].is_cancelled);
}

// A field's text broken by a comment, an empty element or a child element is read as one text
// (the child's text with it), fed in pieces as when read whole: the first piece of a text is kept
// as a view while the next event shows whether more follows.
TEST(VoucherReader, TextsBrokenByMarkup) {
  // Each field is broken in a different way. The amount is the clearest case: -5, an empty element
  // and 0 must join to -50, so a reader that kept only the first piece would return a valid but
  // wrong number.
  const auto p = parse_vouchers(
      "<E><VOUCHER><GUID>v<!-- c -->1</GUID><VOUCHERTYPENAME>Sales<X/></VOUCHERTYPENAME>"
      "<NARRATION>Paid<X/> in<!-- - --> full<Y>, all</Y>.</NARRATION>"
      "<VOUCHERNUMBER>N<Y>o</Y><Z/></VOUCHERNUMBER><REFERENCE>R<?pi x?></REFERENCE>"
      "<ENTRY><LEDGERNAME>Cash<![CDATA[ ignored ]]></LEDGERNAME><AMOUNT>-5<X/>0</AMOUNT></ENTRY>"
      "</VOUCHER></E>");
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 1u);
  const auto& v = p.value[0];
  EXPECT_EQ(v.guid, "v1");
  EXPECT_EQ(v.voucher_type, "Sales");
  EXPECT_EQ(v.narration, "Paid in full, all.");
  EXPECT_EQ(v.number, "No");
  EXPECT_EQ(v.reference, "R");
  ASSERT_EQ(v.entries.size(), 1u);
  // Text in a CDATA section is left out, unlike the text of a child element, which is joined in as
  // with the number above.
  EXPECT_EQ(v.entries[0].ledger, "Cash");
  EXPECT_EQ(v.entries[0].amount, "-50");
}

// Which voucher values an ENTRY or ITEM hides: GUID, AMOUNT, PLACEOFSUPPLY and the flags belong to
// the voucher only outside both; ALTERID, DATE and the other texts also count inside an ITEM.
TEST(VoucherReader, ValuesInsideEntriesAndItems) {
  const auto p = parse_vouchers(
      "<E><VOUCHER><ENTRY><GUID>e</GUID><DATE>20240101</DATE><ALTERID>1</ALTERID>"
      "<VOUCHERTYPENAME>E</VOUCHERTYPENAME></ENTRY>"
      "<ITEM><GUID>i</GUID><PLACEOFSUPPLY>Goa</PLACEOFSUPPLY><ISCANCELLED>Yes</ISCANCELLED>"
      "<COUNTRYOFRESIDENCE>X</COUNTRYOFRESIDENCE><DATE>20240202</DATE><ALTERID>2</ALTERID>"
      "<NARRATION>from item</NARRATION></ITEM>"
      "<GUID>v1</GUID><VOUCHERTYPENAME>Sales</VOUCHERTYPENAME></VOUCHER>"
      "<VOUCHER><ENTRY><GUID>only-in-entry</GUID></ENTRY><VOUCHERTYPENAME>Sales</VOUCHERTYPENAME>"
      "</VOUCHER>"
      "<ENTRY><LEDGERNAME>outside</LEDGERNAME></ENTRY>"
      "<VOUCHER><GUID>v3</GUID><VOUCHERTYPENAME>Sales</VOUCHERTYPENAME>"
      "<BILLALLOC><BILLREF>not in an entry</BILLREF></BILLALLOC><PLACEOFSUPPLY>MH</PLACEOFSUPPLY>"
      "<ENTRY><LEDGERNAME>L</LEDGERNAME><BILLALLOC><AMOUNT>9</AMOUNT><LEDGERNAME>B</LEDGERNAME>"
      "<BILLREF>R</BILLREF></BILLALLOC></ENTRY></VOUCHER></E>");
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 2u);  // the voucher whose only GUID is inside an entry is dropped
  const auto& a = p.value[0];
  EXPECT_EQ(a.guid, "v1");  // not the GUIDs inside its entry and item
  // The entry's date came first but is hidden, so the item's date is the first one that counts.
  // ALTERID goes the same way, from 1 in the entry to 2 in the item.
  EXPECT_EQ(a.date, "20240202");
  EXPECT_EQ(a.alter_id, 2);
  EXPECT_EQ(a.voucher_type, "Sales");
  EXPECT_EQ(a.narration, "from item");
  EXPECT_EQ(a.place_of_supply, "");
  EXPECT_EQ(a.country_of_residence, "");
  EXPECT_FALSE(a.is_cancelled);
  // The entry held values but no LEDGERNAME, so none is kept.
  EXPECT_TRUE(a.entries.empty());
  const auto& b = p.value[1];
  EXPECT_EQ(b.guid, "v3");
  EXPECT_EQ(b.place_of_supply, "MH");
  // The entry standing between two vouchers belongs to neither, so it must not turn up as the
  // first entry of this one.
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries[0].ledger, "L");
  // The 9 stands inside the bill allocation and is not the entry's amount. The LEDGERNAME there
  // does not replace L either.
  EXPECT_EQ(b.entries[0].amount, "");
  // The allocation placed directly in the voucher, outside an entry, makes no bill.
  ASSERT_EQ(b.entries[0].bills.size(), 1u);
  EXPECT_EQ(b.entries[0].bills[0].name, "R");
}

// Each name is read where it belongs, and a name of the same length that differs in one byte
// (first, middle or last) is not.
TEST(VoucherReader, ElementNamesExactly) {
  // One name to try, the place where it belongs and a way to get the resulting value as text, so
  // that fields of different types can be compared in one loop.
  struct Case {
    std::string name;
    const char* where;  // "v": in the voucher, "e": in an entry, "b": in a bill, "i": in an item
    std::function<std::string(const ports::TallyVoucher&)> read;
  };
  // Makes a missing text visible in a failure message and distinct from the value val.
  auto opt = [](std::string_view t) {
    return t.empty() ? std::string("<absent>") : std::string(t);
  };
  auto entry = [](const ports::TallyVoucher& v) -> const ports::TallyVoucherEntry* {
    return v.entries.empty() ? nullptr : &v.entries[0];
  };
  // Gives null where there is no entry or no bill. The readers in the table use the result without
  // a check, which holds because the answer built below has one of both, as well as an item.
  auto bill = [&](const ports::TallyVoucher& v) -> const ports::TallyBillAllocation* {
    auto* e = entry(v);
    return e && !e->bills.empty() ? &e->bills[0] : nullptr;
  };
  auto item = [](const ports::TallyVoucher& v) -> const ports::TallyInventoryEntry* {
    return v.inventory_entries.empty() ? nullptr : &v.inventory_entries[0];
  };
  // Many of these functions hold references to the helper lambdas above, so the table must not
  // outlive this test.
  const std::vector<Case> cases = {
      {"DATE", "v", [](auto& v) { return v.date.str(); }},
      {"ALTERID", "v", [](auto& v) { return std::to_string(v.alter_id); }},
      {"VOUCHERNUMBER", "v", [&](auto& v) { return opt(v.number); }},
      {"PARTYLEDGERNAME", "v", [&](auto& v) { return opt(v.party); }},
      {"NARRATION", "v", [&](auto& v) { return opt(v.narration); }},
      {"REFERENCE", "v", [&](auto& v) { return opt(v.reference); }},
      {"AMOUNT", "v", [&](auto& v) { return opt(v.amount); }},
      {"PLACEOFSUPPLY", "v", [&](auto& v) { return opt(v.place_of_supply); }},
      {"COUNTRYOFRESIDENCE", "v", [&](auto& v) { return opt(v.country_of_residence); }},
      {"ISCANCELLED", "v", [](auto& v) { return std::string(v.is_cancelled ? "1" : "0"); }},
      {"ISOPTIONAL", "v", [](auto& v) { return std::string(v.is_optional ? "1" : "0"); }},
      {"ISDEEMEDPOSITIVE", "e",
       [&](auto& v) { return std::string(entry(v)->is_deemed_positive ? "1" : "0"); }},
      {"AMOUNT", "e", [&](auto& v) { return entry(v)->amount.str(); }},
      {"FOREXAMOUNT", "e", [&](auto& v) { return opt(entry(v)->forex_amount); }},
      {"RATEOFEXCHANGE", "e", [&](auto& v) { return opt(entry(v)->rate_of_exchange); }},
      {"BILLTYPE", "b", [&](auto& v) { return opt(bill(v)->bill_type); }},
      {"BILLAMOUNT", "b", [&](auto& v) { return bill(v)->amount.str(); }},
      {"BILLFOREX", "b", [&](auto& v) { return opt(bill(v)->forex_amount); }},
      {"BILLEDQTY", "i", [&](auto& v) { return opt(item(v)->billed_qty); }},
      {"ACTUALQTY", "i", [&](auto& v) { return opt(item(v)->actual_qty); }},
      {"RATE", "i", [&](auto& v) { return opt(item(v)->rate); }},
      {"AMOUNT", "i", [&](auto& v) { return opt(item(v)->amount); }},
      {"DISCOUNT", "i", [&](auto& v) { return opt(item(v)->discount); }},
      {"HSNCODE", "i", [&](auto& v) { return opt(item(v)->hsn); }},
  };
  // Builds one complete voucher with one entry, one bill and one item, and puts the tried element
  // in the place named by where. The value has to differ from the field's default to be noticed: 7
  // for ALTERID since text would read as 0, Yes for the flags and val for the rest.
  auto answer = [](const std::string& name, const std::string& where) {
    const std::string value = name == "ALTERID" ? "7" : name.starts_with("IS") ? "Yes" : "val";
    const std::string el = "<" + name + ">" + value + "</" + name + ">";
    return "<E><VOUCHER><GUID>g</GUID><VOUCHERTYPENAME>S</VOUCHERTYPENAME>" +
           std::string(where == "v" ? el : "") + "<ENTRY><LEDGERNAME>L</LEDGERNAME>" +
           (where == "e" ? el : "") + "<BILLALLOC><BILLREF>R</BILLREF>" + (where == "b" ? el : "") +
           "</BILLALLOC></ENTRY><ITEM><STOCKITEMNAME>I</STOCKITEMNAME>" + (where == "i" ? el : "") +
           "</ITEM></VOUCHER></E>";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An element called NONE is unknown to the reader, so this gives the value the field has when
    // nothing was read for it.
    const auto none = parse_vouchers(answer("NONE", c.where));
    ASSERT_EQ(none.value.size(), 1u);
    const std::string unread = c.read(none.value[0]);
    const auto read = parse_vouchers(answer(c.name, c.where));
    ASSERT_EQ(read.value.size(), 1u);
    // Shows that the exact name is read at all. Without this, the near misses below would pass
    // even for a field that the reader ignores.
    EXPECT_NE(c.read(read.value[0]), unread);
    // For RATE the positions are 0, 2 and 3, giving QATE, RAQE and RATQ. A comparison by length
    // and only part of the bytes would let one of them through.
    for (const std::size_t at : {std::size_t{0}, c.name.size() / 2, c.name.size() - 1}) {
      std::string near = c.name;
      // A Q is replaced by Z, so the result differs from the name whatever letter stood there.
      near[at] = near[at] == 'Q' ? 'Z' : 'Q';
      SCOPED_TRACE(near);
      const auto p = parse_vouchers(answer(near, c.where));
      ASSERT_EQ(p.value.size(), 1u);
      EXPECT_EQ(c.read(p.value[0]), unread);
    }
  }
  // The names that make a record: a near miss drops what it would have made.
  const std::string base = answer("NONE", "v");
  // A name that creates a record or is required for one, a misspelling of the same length, and a
  // count of the records that depend on it.
  struct Maker {
    std::string name, near;
    std::function<std::size_t(const std::vector<ports::TallyVoucher>&)> made;
  };
  // The first three names decide whether the voucher exists, the others only a part of it. The at
  // calls throw if the record around that part was lost as well, so a misspelled BILLREF must
  // leave its entry in place.
  const std::vector<Maker> makers = {
      {"VOUCHER", "VOUCHEQ", [](auto& vs) { return vs.size(); }},
      {"GUID", "QUID", [](auto& vs) { return vs.size(); }},
      {"VOUCHERTYPENAME", "VOUCHERTQPENAME", [](auto& vs) { return vs.size(); }},
      {"ENTRY", "ENTRQ", [](auto& vs) { return vs.at(0).entries.size(); }},
      {"LEDGERNAME", "LEDGEQNAME", [](auto& vs) { return vs.at(0).entries.size(); }},
      {"BILLALLOC", "BILLALLOQ", [](auto& vs) { return vs.at(0).entries.at(0).bills.size(); }},
      {"BILLREF", "QILLREF", [](auto& vs) { return vs.at(0).entries.at(0).bills.size(); }},
      {"ITEM", "ITEQ", [](auto& vs) { return vs.at(0).inventory_entries.size(); }},
      {"STOCKITEMNAME", "STOCKITEMNAMQ",
       [](auto& vs) { return vs.at(0).inventory_entries.size(); }},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.near);
    // The unchanged text makes exactly one of the counted records, so a count of zero afterwards
    // comes from the misspelling.
    ASSERT_EQ(m.made(parse_vouchers(base).value), 1u);
    std::string xml = base;
    // Both the start and the end tag are renamed. Changing one alone would make the tags mismatch,
    // and the read would fail for that reason instead.
    for (const std::string open : {"<", "</"}) {
      // The closing bracket in the search keeps VOUCHER from matching the start of
      // VOUCHERTYPENAME. Searching again from the beginning ends because a renamed tag no longer
      // matches.
      for (std::size_t at; (at = xml.find(open + m.name + ">")) != std::string::npos;)
        xml.replace(at + open.size(), m.name.size(), m.near);
    }
    const auto p = parse_vouchers(xml);
    ASSERT_FALSE(p.error) << xml;
    if (m.name == "VOUCHER" || m.name == "GUID" || m.name == "VOUCHERTYPENAME")
      EXPECT_TRUE(p.value.empty()) << xml;
    else
      EXPECT_EQ(m.made(p.value), 0u) << xml;
  }
}

// The list of vouchers is sized from what was read so far: small vouchers, a long stretch of
// other elements, then many more vouchers of another size all arrive.
TEST(VoucherReader, ManyVouchersOfChangingSize) {
  std::string xml = "<E>";
  // Appends a voucher with a number as its GUID and the given count of entries, so both order and
  // content can be checked from the index alone.
  auto voucher = [&](int i, int entries) {
    xml += "<VOUCHER><GUID>" + std::to_string(i) + "</GUID><VOUCHERTYPENAME>S</VOUCHERTYPENAME>";
    for (int k = 0; k < entries; ++k)
      xml += "<ENTRY><LEDGERNAME>L" + std::to_string(k) + "</LEDGERNAME></ENTRY>";
    xml += "</VOUCHER>";
  };
  for (int i = 0; i < 3; ++i) voucher(i, 0);
  // These 2000 elements add 76,000 bytes without a single voucher. An estimate of vouchers per
  // byte made after them is far too low for the dense part that follows, and the list has to grow
  // beyond it.
  for (int i = 0; i < 2000; ++i) xml += "<OTHER>padding padding padding</OTHER>";
  // The entry count runs from 0 to 6 and starts again, so neighbouring vouchers differ in size.
  for (int i = 3; i < 3000; ++i) voucher(i, i % 7);
  xml += "</E>";
  const auto p = parse_vouchers(xml);
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(p.value[i].guid, std::to_string(i));
    ASSERT_EQ(p.value[i].entries.size(), static_cast<std::size_t>(i < 3 ? 0 : i % 7));
    // A remainder of 6 gives entries L0 to L5, so this looks at the last entry of the largest
    // vouchers.
    if (i % 7 == 6 && i >= 3) ASSERT_EQ(p.value[i].entries[5].ledger, "L5");
  }
}

// A company's names repeat from voucher to voucher: every voucher's copy of a name is the same
// bytes in memory, and a voucher's lists are exactly as long as what they hold.
TEST(VoucherReader, RepeatedNamesAreHeldOnceAndListsHoldNoSlack) {
  const std::string party = "Shree Steel Traders Private Limited";
  const std::string very_long(3000, 'L');  // no name this long is pooled; it still reads right
  const std::string narration(100000, 'n');
  std::string xml = "<E>";
  // Each voucher starts with an entry for the party itself with three bills, followed by 0 to 4
  // further entries with as many items. The very long ledger name appears only as the fourth of
  // these, and the long narration only in voucher 7.
  for (int i = 0; i < 200; ++i) {
    xml += "<VOUCHER><GUID>g" + std::to_string(i) + "</GUID><VOUCHERTYPENAME>Purchase" +
           "</VOUCHERTYPENAME><PARTYLEDGERNAME>" + party + "</PARTYLEDGERNAME><NARRATION>" +
           (i == 7 ? narration : "n") + "</NARRATION><ENTRY><LEDGERNAME>" + party +
           "</LEDGERNAME><BILLALLOC><BILLREF>B1</BILLREF></BILLALLOC><BILLALLOC><BILLREF>B2" +
           "</BILLREF></BILLALLOC><BILLALLOC><BILLREF>B3</BILLREF></BILLALLOC></ENTRY>";
    for (int k = 0; k < i % 5; ++k)
      xml += "<ENTRY><LEDGERNAME>" + (k == 3 ? very_long : "Purchase Accounts") +
             "</LEDGERNAME></ENTRY><ITEM><STOCKITEMNAME>Steel Rod 12 mm</STOCKITEMNAME></ITEM>";
    xml += "</VOUCHER>";
  }
  xml += "</E>";
  const auto p = parse_vouchers(xml);
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 200u);
  const auto& first = p.value[0];
  for (const auto& v : p.value) {
    SCOPED_TRACE(v.guid);
    EXPECT_EQ(v.party, party);
    // Comparing the data pointers checks for shared storage, where comparing the texts would also
    // accept separate copies.
    EXPECT_EQ(v.party.data(), first.party.data());
    EXPECT_EQ(v.voucher_type.data(), first.voucher_type.data());
    // The sharing reaches across fields: the entry's ledger uses the same bytes as the voucher's
    // party.
    EXPECT_EQ(v.entries[0].ledger.data(), first.party.data());
    // A list that grew by doubling would usually have spare room, three bills in space for four
    // for example, so equal capacity and size means that it was allocated to fit.
    EXPECT_EQ(v.entries.capacity(), v.entries.size());
    EXPECT_EQ(v.inventory_entries.capacity(), v.inventory_entries.size());
    ASSERT_EQ(v.entries[0].bills.size(), 3u);
    EXPECT_EQ(v.entries[0].bills.capacity(), 3u);
    EXPECT_EQ(v.entries[0].bills[2].name, "B3");
    // Index 4 is the fourth further entry, because index 0 is the party's. It exists in vouchers
    // whose number leaves 4 when divided by 5.
    if (v.entries.size() > 4) EXPECT_EQ(v.entries[4].ledger, very_long);
  }
  EXPECT_EQ(p.value[7].narration, narration);
  // Both vouchers have four items, and the last of one and the first of the other must point to
  // the same name.
  EXPECT_EQ(p.value[4].inventory_entries[3].stock_item.data(),
            p.value[9].inventory_entries[0].stock_item.data());
}

// Bills on several entries, on none, and on an entry that is dropped for want of a ledger: each
// kept entry has exactly its own bills, in order, whatever came between them; and the vouchers
// stay whole values when copied, moved and outlived by their parts.
TEST(VoucherReader, EachEntryKeepsItsOwnBills) {
  auto bill = [](const std::string& ref) {
    return "<BILLALLOC><BILLREF>" + ref + "</BILLREF><BILLAMOUNT>1.00</BILLAMOUNT></BILLALLOC>";
  };
  // An empty ledger leaves the LEDGERNAME element out, which makes an entry that the reader has to
  // drop together with its bills.
  auto entry = [](const std::string& ledger, const std::string& inner) {
    return "<ENTRY>" + (ledger.empty() ? "" : "<LEDGERNAME>" + ledger + "</LEDGERNAME>") + inner +
           "</ENTRY>";
  };
  // Voucher a has two dropped entries with bills, one before P2 and one before P3, with an item
  // after the second. If their bills were left behind, P2 would start with lost and P3 with lost
  // too. Voucher b has nothing but a dropped entry.
  std::string xml =
      "<E><VOUCHER><GUID>a</GUID><VOUCHERTYPENAME>Receipt</VOUCHERTYPENAME>" + entry("Bank", "") +
      entry("P1", bill("a1") + bill("a2")) + entry("", bill("lost")) + entry("P2", bill("b1")) +
      entry("", bill("lost too") + bill("and this")) +
      "<ITEM><STOCKITEMNAME>Rod</STOCKITEMNAME></ITEM>" + entry("P3", bill("c1") + bill("c2")) +
      "</VOUCHER><VOUCHER><GUID>b</GUID><VOUCHERTYPENAME>Journal</VOUCHERTYPENAME>" +
      entry("", bill("x")) + "</VOUCHER><VOUCHER><GUID>big</GUID><VOUCHERTYPENAME>Journal" +
      "</VOUCHERTYPENAME>";
  constexpr int kEntries = 3000;
  // Entry i has i modulo 4 bills, so entries without bills keep recurring between the others. That
  // makes 4500 bills, and every tenth entry is followed by an item, 300 in total. The bill text
  // names its entry and position, for example 2999/2, so a bill under the wrong entry is
  // recognised.
  for (int i = 0; i < kEntries; ++i) {
    std::string bills;
    for (int k = 0; k < i % 4; ++k) bills += bill(std::to_string(i) + "/" + std::to_string(k));
    xml += entry("L" + std::to_string(i), bills);
    if (i % 10 == 0)
      xml += "<ITEM><STOCKITEMNAME>I" + std::to_string(i) + "</STOCKITEMNAME></ITEM>";
  }
  xml += "</VOUCHER></E>";
  // Not const, because parts of the records are moved out further down.
  auto p = parse_vouchers(xml);
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.value.size(), 3u);

  auto refs = [](const ports::TallyVoucherEntry& e) {
    std::vector<std::string> out;
    for (const auto& b : e.bills) out.push_back(b.name.str());
    return out;
  };
  using Refs = std::vector<std::string>;
  const auto& a = p.value[0];
  ASSERT_EQ(a.entries.size(), 4u);
  EXPECT_EQ(refs(a.entries[0]), Refs{});
  EXPECT_EQ(refs(a.entries[1]), (Refs{"a1", "a2"}));
  EXPECT_EQ(refs(a.entries[2]), Refs{"b1"});
  EXPECT_EQ(refs(a.entries[3]), (Refs{"c1", "c2"}));
  EXPECT_EQ(a.entries[3].bills[1].amount, "1.00");
  ASSERT_EQ(a.inventory_entries.size(), 1u);
  // A voucher does not need an entry to be kept: its GUID and type name are enough.
  EXPECT_TRUE(p.value[1].entries.empty());

  const auto& big = p.value[2];
  ASSERT_EQ(big.entries.size(), static_cast<std::size_t>(kEntries));
  ASSERT_EQ(big.inventory_entries.size(), static_cast<std::size_t>(kEntries / 10));
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(big.entries[i].ledger, "L" + std::to_string(i));
    ASSERT_EQ(big.entries[i].bills.size(), static_cast<std::size_t>(i % 4));
    for (int k = 0; k < i % 4; ++k)
      ASSERT_EQ(big.entries[i].bills[k].name, std::to_string(i) + "/" + std::to_string(k));
  }
  // The last number below 3000 that is divisible by 10 is 2990.
  EXPECT_EQ(big.inventory_entries.back().stock_item, "I2990");

  // Copies and moves of the records, and parts taken out of them, outlive the records read.
  const std::vector<ports::TallyVoucher> copies = p.value;
  ports::TallyVoucherEntry kept_entry = p.value[0].entries[1];
  // The items and the last entry's bills are taken out before the voucher itself is moved. The
  // voucher moved afterwards must therefore arrive with both of these lists empty and everything
  // else intact.
  auto moved_items = std::move(p.value[2].inventory_entries);
  auto moved_bills = std::move(p.value[2].entries[kEntries - 1].bills);
  ports::TallyVoucher moved = std::move(p.value[2]);
  // Destroys the records that were read. What was copied or moved out has to own or share its
  // storage from here on, and a mere view into the old records would now dangle.
  p.value.clear();
  EXPECT_EQ(copies[0].entries[3].bills[0].name, "c1");
  EXPECT_EQ(refs(kept_entry), (Refs{"a1", "a2"}));
  ASSERT_EQ(moved_items.size(), static_cast<std::size_t>(kEntries / 10));
  EXPECT_EQ(moved_items[1].stock_item, "I10");
  // 2999 leaves 3 when divided by 4, so the last entry had three bills, the last of them 2999/2.
  ASSERT_EQ(moved_bills.size(), 3u);
  EXPECT_EQ(moved_bills[2].name, "2999/2");
  // The entry before it has two bills and was not touched separately, so its bills travelled
  // inside the moved voucher.
  EXPECT_EQ(moved.entries[kEntries - 2].bills[1].name, "2998/1");
  EXPECT_TRUE(moved.inventory_entries.empty());
  EXPECT_TRUE(moved.entries[kEntries - 1].bills.empty());
  // Putting the two lists back must give a voucher equal to the copy made before the moves. The
  // comparison covers 3000 entries at once and would show a loss that the single checks above
  // miss.
  ports::TallyVoucher restored = moved;
  restored.inventory_entries = moved_items;
  restored.entries[kEntries - 1].bills = moved_bills;
  EXPECT_EQ(restored, copies[2]);
}

TEST(VoucherReader, CutOffAnswerReportsAnError) {
  const auto p = parse_vouchers(
      "<ENVELOPE><VOUCHER><GUID>1</GUID><VOUCHERTYPENAME>S</VOUCHERTYPENAME></VOUCHER>"
      "<VOUCHER><GUID>2</GUID><VOUCHERTYPENAME>S</VOUCHERTYPENAME></VOUCHER>"
      "<VOUCHER><GUID>3</GUID><VOUCHERTYPENAME>S</VOUCHERT");
  // The third voucher already has its GUID and type text, but the input stops inside an end tag.
  // As with ledgers, only finished records are returned beside the error.
  EXPECT_EQ(p.value.size(), 2u);
  EXPECT_TRUE(p.error);
}

TEST(MarksReader, Rules) {
  struct Case {
    const char* xml;
    std::int64_t master, voucher;
  };
  // The last element counts here, even when it is empty: 5 followed by an empty one gives 0,
  // unlike ALTERID in the records, where the first usable value stays. The depth of the element
  // does not matter. Text that is no number, or too large for 64 bits, gives 0. At the mismatched
  // tag in the last row reading stops, which keeps the 5 but does not reach the 9.
  const Case cases[] = {
      {"<E><ALTMSTID> </ALTMSTID><ALTMSTID>120</ALTMSTID><ALTVCHID>4581</ALTVCHID></E>", 120, 4581},
      {"<E><C><ALTMSTID>7</ALTMSTID></C></E>", 7, 0},
      {"<E><ALTMSTID>abc</ALTMSTID><ALTVCHID>9</ALTVCHID></E>", 0, 9},
      {"<E><ALTMSTID>5</ALTMSTID><ALTMSTID></ALTMSTID></E>", 0, 0},
      {"<E><ALTMSTID>99999999999999999999</ALTMSTID></E>", 0, 0},
      {"<E><ALTMSTID>5</ALTMSTID><X></Y><ALTVCHID>9</ALTVCHID></E>", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // The result has no error to check, so a mark of 0 may mean that it was missing, unreadable or
    // behind a break in the text.
    const auto m = parse_max_alter_ids(c.xml);
    EXPECT_EQ(m.master, c.master);
    EXPECT_EQ(m.voucher, c.voucher);
  }
}

TEST(ProfileReader, Rules) {
  // The first company has a GUID but no name and is passed over, and its GUID must not reach the
  // next one. The second supplies the profile, with its blank NAME skipped and its first GUID
  // kept. The third is named too but comes after a usable company.
  auto p = read_profile(
      "<E><COMPANY><GUID>x</GUID></COMPANY><COMPANY><NAME> </NAME><NAME>Acme</NAME><GUID>g1</GUID>"
      "<GUID>g2</GUID><ADDRESS.LIST><ADDRESS>A</ADDRESS><ADDRESS> </ADDRESS><ADDRESS>B</ADDRESS>"
      "</ADDRESS.LIST><GSTREGISTRATIONNUMBER>27X</GSTREGISTRATIONNUMBER><STATENAME>MH</STATENAME>"
      "<PINCODE>411001</PINCODE><COUNTRYNAME>India</COUNTRYNAME></COMPANY>"
      "<COMPANY NAME=\"Later\"></COMPANY></E>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Acme");
  EXPECT_EQ(p->guid, "g1");
  // Joined as for a ledger, with the blank line left out.
  EXPECT_EQ(p->address, "A, B");
  EXPECT_EQ(p->gstin, "27X");
  EXPECT_EQ(p->state, "MH");
  EXPECT_EQ(p->pincode, "411001");
  EXPECT_EQ(p->country, "India");
  // The text has no element for a city, and an absent value stays absent instead of becoming empty
  // text.
  EXPECT_EQ(p->city, std::nullopt);
  // The attribute wins over the element; a company cut off still counts.
  p = read_profile("<E><COMPANY NAME=\" Attr \"><NAME>Element</NAME><GUID>g</GUID>");
  // Neither COMPANY nor the outer element is closed here. The vouchers and ledgers above need
  // their end tag, but a company is accepted with what was read up to the end.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Attr");
  EXPECT_EQ(p->guid, "g");
  EXPECT_EQ(p->address, std::nullopt);
  // Companies without a name give no profile, the same as a text without a company.
  EXPECT_FALSE(read_profile("<E><COMPANY/><COMPANY></COMPANY></E>"));
  EXPECT_FALSE(read_profile("<E></E>"));
}

}  // namespace
}  // namespace vq::tally
