/*
 * Inert bodies for Table and FunctionTable: a table always looks closed and has no fields.
 */
#include "runtime/table.hh"
#include "runtime/expr.hh"
namespace tavimo {
struct Table::Impl {};
Table::Table(Files&, ErrorHandler*&, ReadOnlyFallback&, const TableSettings&) {}
Table::~Table() {}
bool Table::is_open() const { return false; }
bool Table::has_field(const std::string&) const { return false; }
// Any name gives an empty string; the error handler isn't called.
std::string Table::get(const std::string&) const { return ""; }
FunctionTable::FunctionTable() {}
}
