// A libpq connection and the few things every PostgreSQL part of the
// dataset needs from it: results that free themselves, errors with the
// server's SQLSTATE, connection strings with their passwords hidden, and a
// way to stop a running COPY.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned.h"

namespace korvane::pg {

using TResult = TOwned<PGresult, &PQclear>;

// What the server said about a failed command.
struct TError {
  std::string Message;   // the primary message
  std::string Detail;    // DETAIL, often naming the key ("Key (id)=(5) already exists.")
  std::string SqlState;  // five characters; empty for a client-side failure
  // The COPY data line the error is about (1-based), 0 when not known.
  long Line = 0;
  // The connection itself is gone: no record is to blame.
  bool ConnectionLost = false;

  // "MESSAGE (SQLSTATE xxxxx): DETAIL" on one line.
  std::string Text() const;
};

// Errors that are about one record's values; every other error (a lost
// connection, a cancelled statement, a full disk, ...) is about the run.
bool IsRecordFault(const std::string& state);

// True for the errors of a server that does not take COPY's binary format
// (an unsupported feature or option, a type without binary input/output).
bool RefusesBinaryFormat(const TError& error);

// The error held by a failed result (or the connection's when r is null).
TError ErrorOf(PGconn* conn, const PGresult* r);

// The connection string with any password replaced by "***", in a URI
// (postgresql://user:secret@host) and in key=value form (password=secret).
std::string HidePassword(std::string_view connection);

// libpq's text of a connection failure on one line (its lines joined by
// "; "), with any password the text repeats hidden.
std::string OneLine(std::string_view text);

// True for "postgresql://..." and "postgres://..." (case-insensitive).
bool IsPostgresUri(std::string_view text);

// Quotes an identifier for SQL: "name", with inner quotes doubled.
std::string QuoteIdent(std::string_view name);
// A string literal for SQL: 'text', with inner quotes doubled.
std::string QuoteLiteral(std::string_view text);

// A schema-qualified name split into its parts. Parts in double quotes are
// taken as written (with "" for a quote); unquoted parts are taken as
// written too, and Folded holds the lower-case spelling PostgreSQL gives
// them in SQL, tried when the exact one does not exist.
struct TQualifiedName {
  std::string Schema;  // empty: the search path decides
  std::string Table;
  std::string FoldedSchema;
  std::string FoldedTable;
  // "schema"."table" (or "table") of the exact and of the folded spelling.
  std::string Quoted() const;
  std::string QuotedFolded() const;
};
// Raises EDatabaseError for an empty name, unbalanced quotes or more than
// two parts.
TQualifiedName ParseQualifiedName(std::string_view text);

// An open connection (owns the PGconn). Not thread-safe.
class TConnection {
 public:
  // Connects with a connect timeout of 10 seconds unless the string or the
  // environment gives one, then makes the session's dates ISO and, unless
  // the connection chooses a time zone itself (its options or PGTZ), UTC.
  // Raises EDatabaseError with libpq's reason on one line.
  explicit TConnection(const std::string& connection);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  PGconn* get() const { return FConn; }
  bool Lost() const { return PQstatus(FConn) == CONNECTION_BAD; }
  // Whether the server runs on this machine: reached over a Unix-domain
  // socket or a loopback address (127.0.0.0/8, ::1).
  bool OnThisMachine() const;

  // Runs a command; raises EDatabaseError with the server's message when it
  // fails (any result status other than the wanted one).
  TResult Exec(const std::string& sql, ExecStatusType wanted = PGRES_COMMAND_OK);
  // Runs a command with text parameters.
  TResult ExecParams(const std::string& sql, const std::vector<std::string>& params,
                     ExecStatusType wanted = PGRES_TUPLES_OK);
  // Runs a command and reports its error instead of raising; true on the
  // wanted status.
  bool TryExec(const std::string& sql, TError& error, ExecStatusType wanted = PGRES_COMMAND_OK);
  // Asks the server to stop the command in progress (a COPY TO being
  // read), without waiting for it to stop.
  void Cancel() noexcept;

 private:
  PGconn* FConn = nullptr;
};

// Reads the results of the command just sent until there are none, keeping
// the first failure; true when none failed. rows, when given, gets the rows
// the commands say they processed (a COPY's rows stored).
bool DrainResults(PGconn* conn, TError& error, std::int64_t* rows = nullptr);

}  // namespace korvane::pg
