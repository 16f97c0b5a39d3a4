// The report page's styles and its script, inline in every page: nothing is fetched.
#pragma once

namespace zoral::app {

// The styles: wide screens get a table, narrow ones (phones) a card per loan, each cell
// labelled; printing drops the controls and keeps each loan on one page.
extern const char* const kReportStyle;
// The script: filter by loan or employee, sort by any column, open and close an account; the
// address's fragment can set them (#q=TEXT&sort=COLUMN[-desc]&open=LOAN). A page of up to the
// account limit holds every loan's rows; a larger one holds the loans as data (#loan-data), and
// the script writes the rows of one page of them at a time.
extern const char* const kReportScript;

}  // namespace zoral::app
