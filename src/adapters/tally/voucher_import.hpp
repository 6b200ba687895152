// Voucher import, party ledger import and voucher delete of the Tally gateway client: the import
// envelopes (masters first, then the voucher), their number formats, and the judgement of Tally's
// import result.
#pragma once
