// The functions of the PostgreSQL client library the engine calls, by name: the one list the
// table of libpq_api.h is built from (and a test's stand-in library with it). No declarations
// here: each name is passed to X.
#pragma once

#define ZORAL_LIBPQ_FUNCTIONS(X)                                                            \
  X(PQbackendPID) X(PQcancel) X(PQclear) X(PQcmdTuples) X(PQconndefaults)                   \
  X(PQconnectdbParams) X(PQconninfo) X(PQconninfoFree) X(PQconninfoParse) X(PQconsumeInput) \
  X(PQdb) X(PQenterPipelineMode) X(PQerrorMessage) X(PQescapeIdentifier) X(PQexec)          \
  X(PQexecParams) X(PQexecPrepared) X(PQexitPipelineMode) X(PQfinish) X(PQfname)            \
  X(PQfreeCancel) X(PQfreemem) X(PQftype) X(PQgetCancel) X(PQgetResult) X(PQgetisnull)      \
  X(PQgetlength) X(PQgetvalue) X(PQhost) X(PQisBusy) X(PQnfields) X(PQntuples)              \
  X(PQparameterStatus) X(PQpipelineSync) X(PQport) X(PQprepare) X(PQputCopyData)            \
  X(PQputCopyEnd) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus)           \
  X(PQsendQuery) X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsetNoticeProcessor)        \
  X(PQsocket) X(PQstatus) X(PQunescapeBytea) X(PQuser)
