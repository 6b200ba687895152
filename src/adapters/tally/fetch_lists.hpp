#pragma once
// The FETCH lists of the requests sent to Tally: the member methods each collection asks for. The
// fake Tally gateway of the tests checks requests against these same lists.

namespace vq::tally::fetch {

// The company-scoped query that finds the open company.
inline constexpr const char* kCompany = "Name, GUID";
inline constexpr const char* kBooksBegin = "Name, BooksFrom";
inline constexpr const char* kMarks = "Name, AltMstId, AltVchId";
inline constexpr const char* kProfile =
    "Name, GUID, GSTRegistrationNumber, StateName, PinCode, CountryName, Address";

inline constexpr const char* kLedgers =
    "Name, GUID, AlterID, Parent, _PrimaryGroup, OpeningBalance, PartyGSTIN, IncomeTaxNumber, "
    "LedStateName, CountryName, GSTRegistrationType, LedGSTRegDetails, IsBillWiseOn, CreditLimit, "
    "Email, LedgerPhone, Address, PinCode";
inline constexpr const char* kGroups = "Name, GUID, Parent, _PrimaryGroup, AlterID";

// The inventory masters, one collection each, in the order they are pulled.
struct StockCollection {
  const char* collection;  // the collection's name in the request
  const char* type;        // Tally's object type
  const char* fetch;
  const char* element;  // the element of one master in the answer
  const char* kind;     // TallyStockMaster::kind
};
inline constexpr StockCollection kStockCollections[] = {
    {"VQUnits", "Unit", "Name, GUID, AlterID", "UNIT", "unit"},
    {"VQStockGroups", "StockGroup", "Name, GUID, AlterID, Parent", "STOCKGROUP", "stock_group"},
    {"VQStockItems", "StockItem",
     "Name, GUID, AlterID, Parent, BaseUnits, OpeningBalance, GSTTypeOfSupply, HSNCode",
     "STOCKITEM", "stock_item"},
};

}  // namespace vq::tally::fetch
