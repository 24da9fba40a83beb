#include "datasets/postgres/postgres_dataset.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datasets/postgres/postgres_connection.h"
#include "datasets/postgres/postgres_numeric.h"
#include "data/db_failure.h"
#include "text/formats.h"
#include "core/settings.h"
#include "import/kvcsvimp.h"
#include "tests/support/number_edges.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

using test::TScratchSchema;

TEST(PostgresConnectionText, PasswordsAreHidden) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"postgresql://ann:s3cret@db.example/shop", "postgresql://ann:***@db.example/shop"},
      {"postgres://ann:p@ss@host:5433/db?sslmode=require",
       "postgres://ann:***@host:5433/db?sslmode=require"},
      {"postgresql://ann@host/db?password=x&port=5",
       "postgresql://ann@host/db?password=***&port=5"},
      {"postgresql://host/db", "postgresql://host/db"},
      {"host=h password=secret user=ann", "host=h password=*** user=ann"},
      {"host=h password = 'a b\\' c' dbname=d", "host=h password = *** dbname=d"},
      {"dbname=shop", "dbname=shop"},
  };
  for (const auto& c : cases) EXPECT_EQ(pg::HidePassword(c.given), c.shown) << c.given;
}

TEST(PostgresConnectionText, QualifiedNames) {
  const struct {
    const char* given;
    const char* quoted;
    const char* folded;
  } cases[] = {
      {"people", "\"people\"", "\"people\""},
      {"Sales.People", "\"Sales\".\"People\"", "\"sales\".\"people\""},
      {"\"Sales\".\"Q1 \"\"best\"\"\"", "\"Sales\".\"Q1 \"\"best\"\"\"",
       "\"Sales\".\"Q1 \"\"best\"\"\""},
      {"\"a.b\"", "\"a.b\"", "\"a.b\""},
  };
  for (const auto& c : cases) {
    const pg::TQualifiedName name = pg::ParseQualifiedName(c.given);
    EXPECT_EQ(name.Quoted(), c.quoted) << c.given;
    EXPECT_EQ(name.QuotedFolded(), c.folded) << c.given;
  }
  for (const char* bad : {"", "a..b", "\"open", "a.b.c.d", "\"x\"y"}) {
    EXPECT_THROW(pg::ParseQualifiedName(bad), EDatabaseError) << bad;
  }
}

// Numerics in the binary format: written exactly from text, read back as
// the server's text and as the nearest double.
TEST(PostgresNumeric, TextAndDoublesBothWays) {
  const struct {
    const char* given;
    const char* text;
  } cases[] = {
      {"36048.31", "36048.31"},
      {"-0.01", "-0.01"},
      {"99999999.9999", "99999999.9999"},
      {"9007199254740993", "9007199254740993"},
      {"0.000000000000000000000001", "0.000000000000000000000001"},
      {"1e22", "10000000000000000000000"},
      {"-1.5e-3", "-0.0015"},
      {"0", "0"},
      {" .5 ", "0.5"},
      {"+7.", "7"},
      {"-007.50", "-7.50"},
      {"10000.0001", "10000.0001"},
      {"1234.5678", "1234.5678"},
      {"-0.0001", "-0.0001"},
      {"0.50", "0.50"},
      {"100000000", "100000000"},
      {"0.00", "0.00"},
  };
  for (const auto& c : cases) {
    std::string binary;
    ASSERT_TRUE(pg::AppendNumericText(binary, c.given)) << c.given;
    const char* value = binary.data() + 4;  // after the length word
    const std::size_t size = binary.size() - 4;
    std::string text;
    ASSERT_TRUE(pg::NumericText(value, size, text)) << c.given;
    EXPECT_EQ(text, c.text);
    double read = 0;
    ASSERT_TRUE(pg::ReadNumeric(value, size, read)) << c.given;
    double nearest = 0;
    std::from_chars(c.text, c.text + std::strlen(c.text), nearest);
    EXPECT_EQ(read, nearest) << c.given;
  }
}

class PostgresDataSetTest : public ::testing::Test {
 protected:
  TPostgresDataSet* Table(const std::string& conn, const std::string& name) {
    FSets.push_back(std::make_unique<TPostgresDataSet>(nullptr));
    FSets.back()->SetConnection(conn);
    FSets.back()->SetTableName(name);
    return FSets.back().get();
  }
  std::vector<std::unique_ptr<TPostgresDataSet>> FSets;
};

// Every catalog type's field, values written through Post and read back
// both by the server (its own text form) and by the dataset, in both COPY
// formats.
class PostgresTypesTest : public PostgresDataSetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostgresTypesTest, EveryTypeBothWays) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TYPE " + schema.Name() + ".color AS ENUM ('red', 'green')");
  schema.Exec("CREATE TABLE " + schema.Table("every") +
              " (s smallint, i integer, b bigint, n numeric(12,2), m money, r real,"
              " d double precision, f boolean, dt date, tm time, ts timestamp, tz timestamptz,"
              " c char(5), v varchar(40), t text, y bytea, j jsonb, u uuid, a int[], e " +
              schema.Name() + ".color, w numeric(30,10), x numeric, ip inet)");
  const struct {
    const char* name;
    TFieldType type;
    int size;
    TFieldData value;
    const char* serverText;
  } cases[] = {
      {"s", ftSmallint, 0, std::int64_t{-32768}, "-32768"},
      {"i", ftInteger, 0, std::int64_t{2147483647}, "2147483647"},
      {"b", ftLargeint, 0, std::int64_t{-9000000000000000000}, "-9000000000000000000"},
      {"n", ftDecimalText, 0, std::string("1234567.80"), "1234567.80"},
      {"m", ftCurrency, 0, std::int64_t{-12345600}, "-$1,234.56"},
      {"r", ftFloat, 0, 1.5, "1.5"},
      {"d", ftFloat, 0, 0.1, "0.1"},
      {"f", ftBoolean, 0, true, "true"},
      {"dt", ftDate, 0, EncodeDate(1850, 2, 28), "1850-02-28"},
      {"tm", ftTime, 0, EncodeTime(13, 45, 30, 250), "13:45:30.25"},
      {"ts", ftDateTime, 0, EncodeDate(2101, 7, 4) + EncodeTime(5, 6, 7, 0), "2101-07-04 05:06:07"},
      {"tz", ftDateTime, 0, EncodeDate(1899, 12, 29) - EncodeTime(6, 0, 0, 0),
       "1899-12-29 06:00:00+00"},
      {"c", ftString, 5, std::string("abcde"), "abcde"},
      {"v", ftString, 40, std::string("tab\there \\ \"q\"\nline"), "tab\there \\ \"q\"\nline"},
      {"t", ftString, 255, std::string(300, 'x'), nullptr},
      {"y", ftBlob, 0,
       std::string("\0\xff"
                   "A",
                   3),
       "\\x00ff41"},
      {"j", ftString, 255, std::string("{\"a\": [1, 2]}"), "{\"a\": [1, 2]}"},
      {"u", ftString, 255, std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"a", ftString, 255, std::string("{1,2}"), "{1,2}"},
      {"e", ftString, 255, std::string("green"), "green"},
      // Wider than a double: exact text.
      {"w", ftDecimalText, 0, std::string("-12345678901234567890.1234567891"),
       "-12345678901234567890.1234567891"},
      {"x", ftDecimalText, 0, std::string("0.000000000000000000012300"),
       "0.000000000000000000012300"},
      // Read back as its own text, not as its cast to text, which adds the
      // netmask.
      {"ip", ftString, 255, std::string("::1"), "::1/128"},
  };
  TPostgresDataSet* ds = Table(conn, schema.Table("every"));
  ds->SetBinaryCopy(GetParam());
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), static_cast<int>(std::size(cases)));
  ds->Append();
  for (const auto& c : cases) {
    TField* field = ds->FieldByName(c.name);
    EXPECT_EQ(field->DataType(), c.type) << c.name;
    EXPECT_EQ(field->Size(), c.size) << c.name;
    field->SetData(c.value);
  }
  ds->Post();
  // A record of nulls beside it.
  ds->Append();
  ds->Post();
  EXPECT_EQ(ds->CopiesBinary(), GetParam());
  ds->Close();

  for (const auto& c : cases) {
    if (c.serverText == nullptr) continue;
    const std::string column = std::string(c.name) == "tz"
                                   ? "(tz AT TIME ZONE 'UTC')::text || '+00'"
                                   : std::string(c.name) + "::text";
    EXPECT_EQ(schema.Value("SET lc_monetary = 'C'; SELECT " + column + " FROM " +
                           schema.Table("every") + " WHERE s IS NOT NULL"),
              c.serverText)
        << c.name;
  }
  ds->Open();
  ASSERT_FALSE(ds->Eof());
  for (const auto& c : cases) {
    const TFieldData& got = ds->FieldByName(c.name)->Data();
    if (const auto* d = std::get_if<double>(&c.value)) {
      ASSERT_TRUE(std::holds_alternative<double>(got)) << c.name;
      EXPECT_NEAR(std::get<double>(got), *d, 1e-9) << c.name;
    } else {
      EXPECT_EQ(got, c.value) << c.name;
    }
  }
  ds->Next();
  for (const auto& c : cases) EXPECT_TRUE(ds->FieldByName(c.name)->IsNull()) << c.name;
  ds->Next();
  EXPECT_TRUE(ds->Eof());
}

INSTANTIATE_TEST_SUITE_P(Formats, PostgresTypesTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Binary" : "Text"; });

// Numerics wider than a double travel as text, exactly, in every form the
// server reads; what is not a number fails its record in both formats.
TEST_P(PostgresTypesTest, WideNumericsKeepEveryDigit) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("wide") + " (k int, n numeric)");
  const struct {
    const char* given;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"98765432109876543210987654321", "98765432109876543210987654321"},
      {" -1.50e3 ", "-1500"},
      {"7E-3", "0.007"},
      {".5", "0.5"},
      {"+12.", "12"},
      {"-0.00", "0.00"},
      {"0.000012340", "0.000012340"},
      {"-10000.0001", "-10000.0001"},
      {"123456789", "123456789"},
      {"NaN", "NaN"},
      {"-inf", "-Infinity"},
      {"1e131073", nullptr},
      {"12abc", nullptr},
      {"e5", nullptr},
      {"", nullptr},
  };
  TPostgresDataSet* ds = Table(conn, schema.Table("wide"));
  ds->SetBinaryCopy(GetParam());
  ds->Open();
  ASSERT_EQ(ds->FieldByName("n")->DataType(), ftDecimalText);
  int k = 0;
  for (const auto& c : cases) {
    ds->Append();
    ds->FieldByName("k")->SetData(std::int64_t{++k});
    ds->FieldByName("n")->SetData(std::string(c.given));
    if (c.stored == nullptr) {
      EXPECT_THROW(ds->Post(), EDatabaseError) << c.given;
      ds->Cancel();
      continue;
    }
    ds->Post();
    EXPECT_EQ(schema.Value("SELECT n::text FROM " + schema.Table("wide") +
                           " WHERE k = " + std::to_string(k)),
              c.stored)
        << c.given;
  }
  ds->Close();
  ds->Open();
  for (const auto& c : cases) {
    if (c.stored == nullptr) continue;
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("n")->Data(), TFieldData(std::string(c.stored))) << c.given;
    ds->Next();
  }
}

// Under exact times, what a column holds beyond a date-time's reach is held
// as the server writes it, in both COPY formats: a time of 24:00:00 (not
// the 00:00:00 of a whole day), dates before Christ or after 9999, the
// infinities, and money of more than 922 trillion. Without exact times
// reading such a value fails, naming it.
TEST_P(PostgresTypesTest, ValuesBeyondADateTimeAreHeldAsTheServerWritesThem) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const struct {
    const char* column;
    const char* value;
  } cases[] = {
      {"t", "24:00:00"},
      {"d", "infinity"},
      {"d", "0044-03-15 BC"},
      {"d", "10000-01-01"},
      {"ts", "-infinity"},
      {"ts", "0001-01-01 00:00:00.5 BC"},
      {"ts", "294276-12-31 23:59:59.999999"},
      {"m", "92233720368547758.07"},  // money beyond a currency field, as an amount
      {"m", "-92233720368547758.08"},
  };
  schema.Exec("CREATE TABLE " + schema.Table("far") + " (t time, d date, ts timestamp, m money)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    schema.Exec("TRUNCATE " + schema.Table("far") + "; INSERT INTO " + schema.Table("far") + " (" +
                c.column + ") VALUES ('" + c.value + "')");
    TPostgresDataSet* ds = Table(conn, schema.Table("far"));
    ds->SetBinaryCopy(GetParam());
    ds->SetExactTimes(true);
    ds->Open();
    EXPECT_EQ(ds->FieldByName(c.column)->Data(), TFieldData(std::string(c.value)));
    ds->Close();
    ds->SetExactTimes(false);
    if (c.column != std::string("t")) {
      try {
        ds->Open();
        ADD_FAILURE() << "read without exact times";
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
      }
    }
  }
}

// A currency field's amounts reach the server's money to the last cent,
// at either end of its range, in both COPY formats: those beyond the field
// given as their text (TCSVImport::WideMoney), which is refused, saying
// why, beyond money's own range or with more decimals than it keeps.
TEST_P(PostgresTypesTest, MoneyKeepsEveryCentToItsLimits) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("m") + " (k int, m money)");
  const struct {
    TFieldData given;
    const char* stored;  // else the reason it is refused
    bool refused = false;
  } cases[] = {
      {std::int64_t{9223372036854775800}, "922337203685477.58"},
      {std::int64_t{-9223372036854775800}, "-922337203685477.58"},
      {std::int64_t{INT64_MAX}, "922337203685477.58"},  // .5807: the cents the column keeps
      {std::int64_t{INT64_MIN}, "-922337203685477.58"},
      {std::int64_t{150}, "0.02"},
      {std::string("92233720368547758.07"), "92233720368547758.07"},
      {std::string("-92233720368547758.08"), "-92233720368547758.08"},
      {std::string("92233720368547758.08"),
       "the amount \"92233720368547758.08\": money runs from -92233720368547758.08 to "
       "92233720368547758.07",
       true},
      {std::string("1000000000000000000"), "money runs from", true},
      {std::string("1000000000000000.001"), "money keeps 2 decimals here", true},
  };
  TPostgresDataSet* ds = Table(conn, schema.Table("m"));
  ds->SetBinaryCopy(GetParam());
  ds->Open();
  int k = 0;
  for (const auto& c : cases) {
    ds->Append();
    ds->FieldByName("k")->SetData(std::int64_t{++k});
    ds->FieldByName("m")->SetData(c.given);
    if (c.refused) {
      try {
        ds->Post();
        ADD_FAILURE() << c.stored;
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.stored), std::string::npos) << e.what();
      }
      ds->Cancel();
      continue;
    }
    ds->Post();
    EXPECT_EQ(schema.Value("SELECT m::numeric::text FROM " + schema.Table("m") +
                           " WHERE k = " + std::to_string(k)),
              c.stored);
  }
}

TEST_F(PostgresDataSetTest, EmptyFieldsTakeDefaultsAndIdentities) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("d") +
              " (id integer GENERATED ALWAYS AS IDENTITY, seq bigserial, n int DEFAULT 7,"
              " note text, twice int GENERATED ALWAYS AS (n * 2) STORED)");
  TPostgresDataSet* ds = Table(conn, schema.Table("d"));
  ds->SetBulkCommitCount(2);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("id")->DataType(), ftAutoInc);
  EXPECT_EQ(ds->FieldByName("seq")->DataType(), ftLargeint);
  EXPECT_EQ(ds->FieldByName("n")->DataType(), ftInteger);
  EXPECT_TRUE(ds->FieldByName("twice")->ReadOnly());
  // Which fields are left empty changes from record to record.
  const struct {
    const char* id;
    const char* n;
    const char* note;
  } records[] = {{"", "", "a"}, {"100", "", "b"}, {"", "3", ""}, {"", "", "d"}, {"200", "5", "e"}};
  ds->BeginBulk();
  for (const auto& r : records) {
    ds->Append();
    ds->FieldByName("id")->SetAsString(r.id);
    ds->FieldByName("n")->SetAsString(r.n);
    ds->FieldByName("note")->SetAsString(r.note);
    ds->Post();
  }
  ds->EndBulk();
  EXPECT_EQ(ds->TakeRefusals().Count, 0);
  EXPECT_EQ(schema.Value("SELECT string_agg(id || ':' || seq || ':' || n || ':' || coalesce(note, "
                         "'-') || ':' || twice, ' ' ORDER BY seq) FROM " +
                         schema.Table("d")),
            "1:1:7:a:14 100:2:7:b:14 2:3:3::6 3:4:7:d:14 200:5:5:e:10");
  // A record posted on its own holds the values its sequences gave.
  ds->Append();
  ds->FieldByName("note")->SetAsString("f");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("id")->AsString() + ":" + ds->FieldByName("seq")->AsString(), "4:6");
  EXPECT_EQ(schema.Value("SELECT id || ':' || seq FROM " + schema.Table("d") + " WHERE note = 'f'"),
            "4:6");
}

// A batch of ten records of which some are refused: each refused one is
// isolated with the server's reason, every other one is stored, in either
// COPY format.
TEST_F(PostgresDataSetTest, RefusedRecordsAreIsolatedInsideABatch) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const struct {
    const char* where;
    std::vector<int> refused;  // record numbers 0..9
    bool binary;
  } cases[] = {{"first", {0}, true},        {"middle", {4, 5, 7}, true},
               {"last", {9}, true},         {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
               {"text, first", {0}, false}, {"text, middle and last", {4, 5, 9}, false}};
  int table = 0;
  for (const auto& c : cases) {
    const std::string name = schema.Table("r" + std::to_string(table++));
    schema.Exec("CREATE TABLE " + name +
                " (id int PRIMARY KEY, code varchar(3), qty int CHECK (qty >= 0), note text)");
    schema.Exec("INSERT INTO " + name + " VALUES (-1, 'dup', 0, NULL)");
    TPostgresDataSet* ds = Table(conn, name);
    ds->SetBinaryCopy(c.binary);
    ds->SetBulkCommitCount(100);
    ds->Open();
    ds->BeginBulk();
    for (int i = 0; i < 10; ++i) {
      const bool bad = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
      ds->Append();
      ds->FieldByName("id")->SetAsInteger(bad && i % 4 == 0 ? -1 : i);  // duplicate key
      ds->FieldByName("code")->SetAsString(bad && i % 4 == 1 ? "long" : "ok");
      ds->FieldByName("qty")->SetAsInteger(bad && i % 4 == 2 ? -5 : 1);
      ds->FieldByName("note")->SetAsString(bad && i % 4 == 3 ? std::string("a\0b", 3) : "n");
      ds->Post();
    }
    ds->EndBulk();
    const TDataSet::TRefusals refusals = ds->TakeRefusals();
    EXPECT_EQ(refusals.Count, static_cast<std::int64_t>(c.refused.size())) << c.where;
    ASSERT_FALSE(refusals.Messages.empty()) << c.where;
    EXPECT_NE(refusals.Messages[0].find("(SQLSTATE "), std::string::npos) << refusals.Messages[0];
    std::string stored;
    for (int i = 0; i < 10; ++i) {
      if (std::find(c.refused.begin(), c.refused.end(), i) == c.refused.end()) {
        stored += (stored.empty() ? "" : ",") + std::to_string(i);
      }
    }
    EXPECT_EQ(schema.Value("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " +
                           name + " WHERE id >= 0"),
              stored)
        << c.where;
  }
}

// Under lmTruncate the emptying is committed only with a row stored after
// it: a bulk run whose rows the server all refuses keeps the table's rows,
// one without rows empties it.
TEST_F(PostgresDataSetTest, ATruncateEmptiesTheTableOnlyWithARowStoredOrARunWithoutFailures) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const std::string name = schema.Table("t");
  schema.Exec("CREATE TABLE " + name + " (qty int CHECK (qty >= 0))");
  const struct {
    std::vector<int> Qty;
    const char* Rows;
  } cases[] = {{{-1, -2}, "7"}, {{}, ""}, {{-1, 3}, "3"}};
  for (const auto& c : cases) {
    schema.Exec("DELETE FROM " + name + "; INSERT INTO " + name + " VALUES (7)");
    TPostgresDataSet* ds = Table(conn, name);
    ds->SetLoadMode(lmTruncate);
    ds->Open();
    ds->BeginBulk();
    for (int qty : c.Qty) {
      ds->Append();
      ds->FieldByName("qty")->SetAsInteger(qty);
      ds->Post();
    }
    ds->EndBulk();
    ds->Close();
    EXPECT_EQ(schema.Value("SELECT coalesce(string_agg(qty::text, ','), '') FROM " + name), c.Rows);
  }
}

// A transaction goes to the server as one COPY, whose rows wait in a
// temporary file beyond a few megabytes. When the server refuses it, the
// rows are read back from there, a row longer than a read piece included,
// and only the refused ones are left out. Without a place for that file,
// the run fails rather than lose a record.
TEST_F(PostgresDataSetTest, RefusedRecordsOfALongCopyAreReadBackFromItsFile) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const std::string name = schema.Table("long");
  schema.Exec("CREATE TABLE " + name + " (id int PRIMARY KEY, note text)");
  schema.Exec("INSERT INTO " + name + " VALUES (-1, NULL)");
  constexpr int kRows = 70000;
  const auto fill = [&](TPostgresDataSet* ds, const std::vector<int>& duplicates) {
    ds->SetBulkCommitCount(kRows);
    ds->Open();
    ds->BeginBulk();
    for (int i = 0; i < kRows; ++i) {
      const bool bad = std::find(duplicates.begin(), duplicates.end(), i) != duplicates.end();
      ds->Append();
      ds->Fields(0)->SetAsInteger(bad ? -1 : i);
      ds->Fields(1)->SetAsString(i == 40000 ? std::string(5 << 20, 'x') : std::string(90, 'n'));
      ds->Post();
    }
    ds->EndBulk();
  };
  TPostgresDataSet* ds = Table(conn, name);
  fill(ds, {0, 39999, kRows - 1});
  const TDataSet::TRefusals refusals = ds->TakeRefusals();
  EXPECT_EQ(refusals.Count, 3);
  EXPECT_EQ(schema.Value("SELECT count(*) || ':' || sum(id) || ':' || max(length(note)) FROM " +
                         name + " WHERE id >= 0"),
            std::to_string(kRows - 3) + ":" +
                std::to_string(std::int64_t{kRows} * (kRows - 1) / 2 - 39999 - (kRows - 1)) + ":" +
                std::to_string(5 << 20));

  const char* saved = std::getenv("TMPDIR");
  const std::string tmpdir = saved != nullptr ? saved : "";
  setenv("TMPDIR", "/nonexistent/korvane", 1);
  schema.Exec("TRUNCATE " + name);
  try {
    fill(Table(conn, name), {});
    ADD_FAILURE() << "the records were kept nowhere";
  } catch (const EDatabaseFailure& e) {
    EXPECT_NE(std::string(e.what()).find("temporary file"), std::string::npos) << e.what();
  }
  if (saved != nullptr) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + name), "0");
}

TEST_F(PostgresDataSetTest, PostOutsideABulkRunRaisesTheServersReason) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("p") + " (id int PRIMARY KEY)");
  TPostgresDataSet* ds = Table(conn, schema.Table("p"));
  ds->Open();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(1);
  ds->Post();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(1);
  try {
    ds->Post();
    FAIL() << "a duplicate key was stored";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate key value"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("(SQLSTATE 23505): Key (id)=(1) already exists."),
              std::string::npos)
        << e.what();
  }
  ds->Cancel();
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + schema.Table("p")), "1");
}

// What the server says beside results (a trigger's NOTICE during a COPY, a
// WARNING of the host's own SQL) reaches OnNotice, one text each, in order.
TEST_F(PostgresDataSetTest, NoticesReachTheHostsHandler) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("p") + " (id int)");
  schema.Exec("CREATE FUNCTION " + schema.Table("note") +
              "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE NOTICE 'row %', NEW.id; "
              "RETURN NEW; END$$");
  schema.Exec("CREATE TRIGGER note BEFORE INSERT ON " + schema.Table("p") +
              " FOR EACH ROW EXECUTE FUNCTION " + schema.Table("note") + "()");
  TPostgresDataSet* ds = Table(conn, schema.Table("p"));
  std::vector<std::string> notices;
  ds->SetOnNotice([&](TObject* sender, const std::string& text) {
    EXPECT_EQ(sender, ds);
    notices.push_back(text);
  });
  ds->Open();
  ds->BeginBulk();
  for (int id : {1, 2}) {
    ds->Append();
    ds->FieldByName("id")->SetAsInteger(id);
    ds->Post();
  }
  ds->EndBulk();
  ds->ExecSQL("DO $$BEGIN RAISE WARNING 'mind the gap'; END$$");
  EXPECT_EQ(notices,
            (std::vector<std::string>{"NOTICE:  row 1", "NOTICE:  row 2", "WARNING:  mind the gap"}));
}

// Closing in the middle of a bulk run commits what was posted; a commit the
// server refuses (a deferred constraint) is raised by Close, not lost.
TEST_F(PostgresDataSetTest, CloseRaisesACommitThatFailed) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("d") +
              " (id int UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  TPostgresDataSet* ds = Table(conn, schema.Table("d"));
  ds->Open();
  ds->BeginBulk();
  for (int i = 0; i < 2; ++i) {
    ds->Append();
    ds->FieldByName("id")->SetAsInteger(7);
    ds->Post();
  }
  try {
    ds->Close();
    FAIL() << "a refused commit went unsaid";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate key value"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + schema.Table("d")), "0");
}

// Records refused when their group is stored (one found by a later Post,
// one at the end of the run) fail as any other: counted, and reported with
// their number, line and text.
TEST_F(PostgresDataSetTest, ImportReportsRecordsRefusedInBulkInFull) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  test::TTempDir dir;
  schema.Exec("CREATE TABLE " + schema.Table("imp") + " (id int PRIMARY KEY, name text)");
  TPostgresDataSet* ds = Table(conn, schema.Table("imp"));
  ds->SetBulkCommitCount(4);
  TCSVImport import(nullptr);
  import.SetDataSet(ds);
  import.SetInputFile(
      dir.Put("in.csv", "id,name\n1,a\n2,b\n1,\"again\nand again\"\n3,c\n4,d\n3,e\n"));
  import.SetFieldSeparator(fspComma);
  import.SetFieldDelimiter(fdlDouble);
  import.SetDialect(dlStandard);
  import.SetHeaderRecords(1);
  import.SetHeaderStored(true);
  std::vector<std::string> reports;
  import.SetOnRecordError([&](TObject*, const TRecordError& e) {
    EXPECT_EQ(e.Reason, rerRefused);
  reports.push_back(std::to_string(e.Record) + "@" + std::to_string(e.Line) + " " +
                    std::string(e.Text) + " | " + e.Message.substr(0, 35) +
                    (e.Message.find("(SQLSTATE 23505)") != std::string::npos ? " 23505" : ""));
});
EXPECT_EQ(import.Execute(), 4);
EXPECT_EQ(import.ErrorRecords(), 2);
EXPECT_EQ(import.StoredRecords(), 4);
EXPECT_EQ(reports, (std::vector<std::string>{
                       "3@4 1,\"again\nand again\" | duplicate key value violates unique 23505",
                       "6@8 3,e | duplicate key value violates unique 23505"}));
ASSERT_EQ(import.RefusalMessages().size(), 2u);
EXPECT_EQ(schema.Value("SELECT string_agg(name, ',' ORDER BY id) FROM " + schema.Table("imp")),
          "a,b,c,d");
}  // namespace

// A process killed in the middle of a bulk run leaves whole transactions.
TEST_F(PostgresDataSetTest, KilledImportLeavesWholeTransactions) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const std::string name = schema.Table("killed");
  schema.Exec("CREATE TABLE " + name + " (id int PRIMARY KEY, name text)");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      TPostgresDataSet ds(nullptr);
      ds.SetConnection(conn);
      ds.SetTableName(name);
      ds.SetBulkCommitCount(1000);
      ds.Open();
      ds.BeginBulk();
      for (int i = 1;; ++i) {
        ds.Append();
        ds.Fields(0)->SetAsInteger(i);
        ds.Fields(1)->SetAsString("record " + std::to_string(i));
        ds.Post();
      }
    } catch (const std::exception& e) {
      // The parent then sees an exit instead of the kill it waits for.
      std::fprintf(stderr, "the child failed before it was killed: %s\n", e.what());
    }
    _exit(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::stoi(schema.Value("SELECT count(*) FROM " + name)) < 3000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The server notices the lost client at once or on its next write; the
  // open transaction is rolled back either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int count = std::stoi(schema.Value("SELECT count(*) FROM " + name));
  EXPECT_GE(count, 3000);
  EXPECT_EQ(count % 1000, 0);
  EXPECT_EQ(schema.Value("SELECT max(id) FROM " + name), std::to_string(count));
}

TEST_F(PostgresDataSetTest, ServerGoneMidRunSaysWhatWasCommitted) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("gone") + " (id int)");
  TPostgresDataSet* ds = Table(conn, schema.Table("gone"));
  ds->SetBulkCommitCount(100);
  ds->Open();
  ds->BeginBulk();
  int raised = 0;
  std::string message;
  for (int i = 0; i < 400; ++i) {
    if (i == 250) {
      schema.Exec(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
          "application_name = 'korvane' AND query LIKE 'COPY %" +
          schema.Name() + "%'");
    }
    ds->Append();
    ds->Fields(0)->SetAsInteger(i);
    try {
      ds->Post();
    } catch (const EDatabaseError& e) {
      ++raised;
      message = e.what();
      ds->Cancel();
    }
  }
  EXPECT_GT(raised, 0);
  EXPECT_THROW(ds->EndBulk(), EDatabaseError);
  EXPECT_NE(message.find("200 records were committed"), std::string::npos) << message;
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + schema.Table("gone")), "200");
}

TEST_F(PostgresDataSetTest, ExportReadsATableLargerThanTheReadBuffers) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  const std::string name = schema.Table("big");
  schema.Exec("CREATE TABLE " + name +
              " AS SELECT g AS id, repeat('x', 100 + g % 50) AS pad,"
              " (g * 0.25)::numeric(12,2) AS amount FROM generate_series(1, 60000) g");
  // A read cut short leaves its place in the table behind; the next read
  // still starts at the first record.
  TPostgresDataSet* early = Table(conn, name);
  early->Open();
  for (int i = 0; i < 5000 && !early->Eof(); ++i) early->Next();
  early->Close();
  TPostgresDataSet* ds = Table(conn, name);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 60000);
  std::int64_t expected = 1;
  double sum = 0;
  bool inOrder = true;
  for (ds->First(); !ds->Eof() && inOrder; ds->Next(), ++expected) {
    inOrder = ds->Fields(0)->AsLargeInt() == expected &&
              ds->Fields(1)->AsString().size() == static_cast<std::size_t>(100 + expected % 50);
    sum += ds->Fields(2)->AsFloat();
  }
  ds->Close();  // a read left open would hold the table the schema drops
  EXPECT_TRUE(inOrder) << "record " << expected - 1 << " is out of its place";
  EXPECT_EQ(expected, 60001);
  EXPECT_DOUBLE_EQ(sum, 0.25 * 60000.0 * 60001.0 / 2);
}

TEST_F(PostgresDataSetTest, QueriesAreReadOnlyAndKeepTheirOrder) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("q") + " (id int, tag uuid)");
  schema.Exec("INSERT INTO " + schema.Table("q") +
              " SELECT g, md5(g::text)::uuid FROM generate_series(1, 5) g");
  TPostgresDataSet ds(nullptr);
  ds.SetConnection(conn);
  ds.SetQuery("SELECT id, tag, id AS id FROM " + schema.Table("q") + " ORDER BY id DESC;");
  ds.Open();
  EXPECT_FALSE(ds.CanModify());
  EXPECT_EQ(ds.Fields(2)->FieldName(), "id_1");
  std::string ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids += ds.Fields(0)->AsString();
  EXPECT_EQ(ids, "54321");
  ds.Close();
  ds.SetQuery("DELETE FROM " + schema.Table("q") + " RETURNING id");
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + schema.Table("q")), "5");
}

TEST_F(PostgresDataSetTest, TableNamesAreQuotedAndFolded) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Name() + ".\"Mixed \"\"Case\"\"\" (v int)");
  schema.Exec("CREATE TABLE " + schema.Name() + ".lower (v int)");
  EXPECT_NO_THROW(Table(conn, schema.Name() + ".\"Mixed \"\"Case\"\"\"")->Open());
  EXPECT_NO_THROW(Table(conn, schema.Name() + ".LOWER")->Open());
  EXPECT_THROW(Table(conn, schema.Name() + ".\"LOWER\"")->Open(), EDatabaseError);
  TPostgresDataSet* made = Table(conn, schema.Name() + ".NewOne");
  made->SetCreateTable(true);
  TStringList columns{"v int"};
  made->SetColumns(&columns);
  made->Open();
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + schema.Name() + ".newone"), "0");
}

TEST_F(PostgresDataSetTest, ConnectionFailuresGiveLibpqsReasonOnOneLine) {
  KORVANE_NEED_POSTGRES(conn);
  const struct {
    std::string connection;
    const char* reason;
  } cases[] = {
      {conn + " dbname=no_such_db", "does not exist"},
      {"postgresql://nobody:hunter2@127.0.0.1:1/db?connect_timeout=2", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    TPostgresDataSet* ds = Table(c.connection, "t");
    try {
      ds->Open();
      FAIL() << c.connection;
    } catch (const EDatabaseError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
  }
}

TEST_F(PostgresDataSetTest, SettingsFilesNeverHoldThePassword) {
  test::TTempDir dir;
  RegisterClass(ComponentClass<TPostgresDataSet>());
  TComponent root(nullptr);
  auto* ds = new TPostgresDataSet(&root);
  ds->SetName("shop");
  ds->SetConnection("postgresql://ann:s3cret@db/shop");
  ds->SetTableName("public.people");
  ds->SetBulkCommitCount(1000);
  TComponent* components[] = {ds};
  WriteSettingsFile(dir.Path("s.kvs"), components);
  const std::string text = dir.Get("s.kvs");
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("Connection = \"postgresql://ann:***@db/shop\""), std::string::npos) << text;
  EXPECT_NE(text.find("BulkCommitCount = 1000"), std::string::npos) << text;
}

}  // namespace korvane
}  // namespace korvane

namespace korvane {
namespace {

TEST(PostgresNumbers, MoneyAndDecimalEdgesFailOrComeBackExact) {
  KORVANE_NEED_POSTGRES(conn);
  test::TTempDir dir;
  for (const TValueErrors mode : {veStrict, veLenient}) {
    SCOPED_TRACE(mode == veStrict ? "strict" : "lenient");
    TScratchSchema schema(conn);
    schema.Exec("CREATE TABLE " + schema.Table("t") +
                " (id integer PRIMARY KEY, m money, d numeric(10,2), w numeric(24,4), n numeric,"
                " r real, f double precision)");
    TPostgresDataSet table(nullptr);
    table.SetConnection(conn);
    table.SetTableName(schema.Table("t"));
    test::CheckNumberEdges(table, mode, dir);
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// double precision goes out as the shortest text of its double, real as the
// shortest text of its float (0.1, not 0.10000000149011612): Python's texts
// of each go in under strict values and come out with the same digits, and
// read back as the same double and float.
TEST(PostgresNumbers, DoublesAndRealsAreWrittenAsTheirShortestTextAndReadBack) {
  KORVANE_NEED_POSTGRES(conn);
  test::TTempDir dir;
  TScratchSchema schema(conn);
  schema.Exec("CREATE TABLE " + schema.Table("t") +
              " (id integer PRIMARY KEY, d double precision, r real)");
  const std::vector<double> values = test::SampleDoubles();
  const std::vector<std::string> reprs = test::PythonTexts(values, false, dir);
  const std::vector<std::string> reals = test::PythonTexts(values, true, dir);
  ASSERT_EQ(reprs.size(), values.size());
  ASSERT_EQ(reals.size(), values.size());
  TPostgresDataSet table(nullptr);
  table.SetConnection(conn);
  table.SetTableName(schema.Table("t"));
  std::string csv;
  for (std::size_t i = 0; i < values.size(); ++i) {
    csv += std::to_string(i) + "," + reprs[i] + "," + reals[i] + "\n";
  }
  EXPECT_EQ(test::ImportStrict(table, csv, dir), std::vector<std::string>());
  table.Close();
  const std::vector<std::string> lines = test::ExportedLines(table, dir);
  ASSERT_EQ(lines.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(reprs[i] + " " + reals[i]);
    const std::size_t first = lines[i].find(',');
    const std::size_t second = lines[i].find(',', first + 1);
    ASSERT_NE(second, std::string::npos) << lines[i];
    const std::string text = lines[i].substr(first + 1, second - first - 1);
    const std::string real = lines[i].substr(second + 1);
    EXPECT_EQ(lines[i].substr(0, first), std::to_string(i));
    EXPECT_EQ(test::CanonicalNumber(text), test::CanonicalNumber(reprs[i]));
    EXPECT_EQ(StrToFloat(text), values[i]) << text;
    if (reals[i].empty()) {
      EXPECT_EQ(real, "");
      continue;
    }
    EXPECT_EQ(test::CanonicalNumber(real), test::CanonicalNumber(reals[i]));
    float back = 0;
    std::from_chars(real.data(), real.data() + real.size(), back);
    EXPECT_EQ(back, static_cast<float>(values[i])) << real;
  }
}

// A server reached over a socket or a loopback address runs on this
// machine (the test server listens on both).
TEST(PostgresConnection, ServerOnThisMachine) {
  KORVANE_NEED_POSTGRES(conn);
  EXPECT_TRUE(pg::TConnection(conn).OnThisMachine());
  if (const char* port = std::getenv("KORVANE_TEST_POSTGRES_PORT")) {
    EXPECT_TRUE(
        pg::TConnection(conn + " host=127.0.0.1 port=" + std::string(port)).OnThisMachine());
  }
}

}  // namespace
}  // namespace korvane
