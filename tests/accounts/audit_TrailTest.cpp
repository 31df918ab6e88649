// The chain itself: the hash of a row, appends from several connections, and what Verify finds
// after plain SQL has changed, deleted or inserted rows of the file.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <functional>
#include <thread>

#include "audit_TestDb.h"

using namespace accounts;

namespace {

AuditRow SampleRow() {
  AuditRow r;
  r.id = 1;
  r.dt = "2024-03-01 10:00:00.000";
  r.actor = "desktop:ana";
  r.face = "desktop";
  r.action = "device.add";
  r.object = "device 1 (Hall°)";
  r.after = "{\"name\":\"Hall°\"}";
  r.prevHash = GenesisHash();
  return r;
}

// The documented encoding, computed independently (Python's hashlib over the netstrings).
TEST(AuditHash, KnownAnswerAndNoShiftBetweenFields) {
  EXPECT_EQ(GenesisHash(), QString(64, '0'));
  EXPECT_EQ(RowHash(SampleRow()),
            "87b77c8c517ea5ed97de54a675fe1b8c8939f29d4664b2747c875f3041c5c557");
  // Moving one character from actor to face keeps the joined text "abc" unchanged, yet the hashes
  // must differ, so the encoding has to mark where each field ends.
  AuditRow a = SampleRow(), b = SampleRow();
  a.actor = "ab", a.face = "c";
  b.actor = "a", b.face = "bc";
  EXPECT_NE(RowHash(a), RowHash(b));
  a = SampleRow(), b = SampleRow();
  // The same holds for an empty before with an after of "x" against the reverse: the two pairs
  // must not hash alike.
  a.before = "", a.after = "x";
  b.before = "x", b.after = "";
  EXPECT_NE(RowHash(a), RowHash(b));
}

TEST(AuditTrail, RowsChainFromZerosAndKeepTheirValues) {
  AuditDb t;
  // Starting one second back gives slack, so every stored time, read back from its text, must
  // compare as no earlier than start.
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  ASSERT_EQ(Append(*t.db, {"service", "service", "logging.start", "logging", QJsonValue(),
                           QJsonObject{{"devices", 3}}}),
            "");
  // Rows[1] below shows kChanged stored as the string "changed" both inside an object and as a
  // bare JSON value, which is kept as its quoted JSON text.
  ASSERT_EQ(Append(*t.db, {"reload", "service", "settings.change", "settings",
                           QJsonObject{{"MS/P3", kChanged}}, QJsonValue(kChanged)}),
            "");
  storage::Statement s(*t.db, "select * from audit_trail order by id");
  QString prev = GenesisHash();
  std::vector<AuditRow> rows;
  while (s.Next()) {
    // Columns are read by position in table order: id, dt, actor, face, action, object, before,
    // after, prev hash, hash. This is the same order the insert in the tamper cases selects.
    AuditRow r{s.Int(0),  s.Text(1), s.Text(2), s.Text(3), s.Text(4),
               s.Text(5), s.Text(6), s.Text(7), s.Text(8), s.Text(9)};
    // Each row must link to the hash of the row read before it, starting from the genesis hash.
    // Its stored hash must also equal a fresh RowHash of its own fields.
    EXPECT_EQ(r.prevHash, prev);
    EXPECT_EQ(r.hash, RowHash(r));
    EXPECT_GE(storage::ParseDateTime(r.dt), start);
    prev = r.hash;
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].before, "");  // no value: an empty text, never NULL
  EXPECT_EQ(rows[0].after, "{\"devices\":3}");
  EXPECT_EQ(rows[1].before, "{\"MS/P3\":\"changed\"}");
  EXPECT_EQ(rows[1].after, "\"changed\"");
}

// This connection has no schema set up, so the first Append has to create audit_trail itself. The
// second Append, inside an explicit transaction, must vanish with the caller's rollback, so Append
// must not commit on its own.
TEST(AuditTrail, AppendMakesTheTableAndJoinsTheCallersTransaction) {
  QTemporaryDir dir;
  storage::Connection db("bare", dir.filePath("Climora.db"));
  EXPECT_EQ(Append(db, {"cli:ana", "cli", "account.add", "account bob", {}, {}}), "");
  db.Exec("begin immediate;");
  EXPECT_EQ(Append(db, {"cli:ana", "cli", "account.add", "account eve", {}, {}}), "");
  db.Exec("rollback;");  // the caller's rollback takes the row with it
  // A count of 1 together with max(object) shows that the single row left is the first one.
  storage::Statement s(db, "select count(*), max(object) from audit_trail");
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.Int(0), 1);
  EXPECT_EQ(s.Text(1), "account bob");
  EXPECT_TRUE(Verify(db).Whole());
}

// A tampering case has four parts: a label, the edit made to a fresh six-row trail, the id Verify
// must report, and the start of the reason text it must give.
struct Tamper {
  const char* name;
  std::function<void(AuditDb&)> change;
  long long badId;
  const char* why;
};

TEST(AuditVerify, NamesTheFirstRowThatBreaks) {
  // Wraps a SQL text into a change function, so each plain-SQL case fits on one line.
  auto sql = [](const char* text) { return [text](AuditDb& t) { t.Exec(text); }; };
  // Verify must name the lowest broken row: editing rows 2 and 5 names row 2. Deleting row 4 shows
  // at row 5 as a gap in ids. Closing the ids up after a delete shows as row 3 changed, since a
  // renumbered row no longer matches its hash.
  const Tamper cases[] = {
      {"a value edited", sql("update audit_trail set after_json = '{}' where id = 3"), 3,
       "row 3 was changed: its hash does not match its contents"},
      {"two rows edited", sql("update audit_trail set actor = 'x' where id in (2, 5)"), 2,
       "row 2 was changed"},
      {"a time edited", sql("update audit_trail set dt = '2020-01-01 00:00:00.000' where id = 4"),
       4, "row 4 was changed"},
      {"a row deleted", sql("delete from audit_trail where id = 4"), 5,
       "row 5 follows row 3: row 4 was deleted"},
      {"rows deleted", sql("delete from audit_trail where id in (2, 3)"), 4,
       "row 4 follows row 1: rows 2 to 3 were deleted"},
      {"the first rows deleted", sql("delete from audit_trail where id <= 2"), 3,
       "the first row is row 3: rows 1 to 2 were deleted"},
      {"a row deleted and the ids closed up",
       sql("delete from audit_trail where id = 3; update audit_trail set id = id - 1 where id > 3"),
       3, "row 3 was changed"},
      {"a row inserted",
       sql("update audit_trail set id = id + 100 where id >= 4;"
           "insert into audit_trail select 4, dt, actor, face, action, object, before_json, "
           "after_json, prev_hash, hash from audit_trail where id = 2;"
           "update audit_trail set id = id - 99 where id > 100"),
       4, "row 4 was changed"},
      {"a row rewritten with a fresh hash",
       [](AuditDb& t) {
         // Changes the actor of row 3 and stores a hash recomputed from the new fields, so row 3
         // alone looks whole. The break shows at row 4, whose prev hash still holds the old hash
         // of row 3.
         storage::Statement s(*t.db, "select * from audit_trail where id = 3");
         ASSERT_TRUE(s.Next());
         AuditRow r{s.Int(0),  s.Text(1), "desktop:mallory", s.Text(3), s.Text(4),
                    s.Text(5), s.Text(6), s.Text(7),         s.Text(8), {}};
         storage::Statement u(*t.db, "update audit_trail set actor = :Pa, hash = :Ph where id = 3");
         u.BindText("Pa", r.actor).BindText("Ph", RowHash(r)).Execute();
       },
       4, "row 4 does not link to row 3 before it"},
  };
  // Each case gets a fresh six-row trail that is checked whole before the change. A failure then
  // points at the tampering, not at the setup.
  for (const Tamper& c : cases) {
    AuditDb t;
    t.AppendRows(6);
    ASSERT_TRUE(Verify(*t.db).Whole()) << c.name;
    c.change(t);
    const AuditCheck check = Verify(*t.db);
    EXPECT_EQ(check.badId, c.badId) << c.name << ": " << check.why.toStdString();
    EXPECT_TRUE(check.why.startsWith(c.why)) << c.name << ": " << check.why.toStdString();
  }
}

// Deleting the newest rows leaves a whole chain; the last row kept elsewhere shows it, and the
// next row written shows the gap (an id is never given twice).
TEST(AuditVerify, NewestRowsDeletedShowOnlyAgainstTheAnchorOrTheNextRow) {
  AuditDb t;
  t.AppendRows(5);
  const AuditCheck whole = Verify(*t.db);
  ASSERT_TRUE(whole.Whole());
  EXPECT_EQ(whole.rows, 5);
  EXPECT_EQ(whole.lastId, 5);
  // value(0) gives an empty string when the query finds no row, so a missing row fails the
  // comparison instead of throwing.
  EXPECT_EQ(whole.lastHash, t.Texts("select hash from audit_trail where id = 5").value(0));
  EXPECT_EQ(VerifyAnchor(*t.db, 5, whole.lastHash), "");
  // The anchor hash matches regardless of letter case: an upper-cased copy still passes.
  EXPECT_EQ(VerifyAnchor(*t.db, 5, whole.lastHash.toUpper()), "");
  EXPECT_TRUE(VerifyAnchor(*t.db, 5, GenesisHash()).startsWith("row 5 has the hash "));

  // Deleting rows 4 and 5 leaves rows 1 to 3 linked as before, so Verify alone finds nothing. Only
  // the anchor kept from before notices that row 5 is gone.
  t.Exec("delete from audit_trail where id >= 4");
  EXPECT_TRUE(Verify(*t.db).Whole());
  EXPECT_EQ(VerifyAnchor(*t.db, 5, whole.lastHash), "row 5 is gone: the newest rows were deleted");
  // The next append gets id 6, not 4, and links to row 3, so Verify now reports the gap at row 6.
  t.AppendRows(1);
  const AuditCheck after = Verify(*t.db);
  EXPECT_EQ(after.badId, 6);
  EXPECT_EQ(after.why, "row 6 follows row 3: rows 4 to 5 were deleted");
}

TEST(AuditVerify, AnEmptyOrMissingTrailIsWhole) {
  QTemporaryDir dir;
  storage::Connection db("bare", dir.filePath("Climora.db"));
  // With no audit_trail table at all, Verify reports a whole trail of zero rows ending at the
  // genesis hash. An anchor checked against it still says the trail is gone.
  AuditCheck c = Verify(db);
  EXPECT_TRUE(c.Whole());
  EXPECT_EQ(c.rows, 0);
  EXPECT_EQ(c.lastHash, GenesisHash());
  EXPECT_EQ(VerifyAnchor(db, 1, GenesisHash()), "the audit trail is gone");
}

// The service and the command line write the same file at once: every row still links to the
// one before it, whichever connection wrote it.
TEST(AuditTrail, ConnectionsWritingAtOnceKeepOneChain) {
  AuditDb t;
  // A second connection on the same file alternates with the first for ten rows each. The actors
  // of ids 1 and 2 confirm that the first appends landed in call order.
  storage::Connection other("other", t.path);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Append(*t.db, {"service", "service", "a", "x", {}, {}}), "");
    ASSERT_EQ(Append(other, {"cli:ana", "cli", "b", "y", {}, {}}), "");
  }
  constexpr int kEach = 100;
  std::vector<QString> errors(2);
  // Each thread opens its own connection and appends kEach rows. It stops at its first error and
  // keeps that text for the checks below.
  auto writer = [&](int k) {
    storage::Connection db(QStringLiteral("writer%1").arg(k), t.path);
    for (int i = 0; i < kEach && errors[size_t(k)].isEmpty(); ++i)
      errors[size_t(k)] = Append(db, {QStringLiteral("w%1").arg(k), "web", "c", "z", {}, {}});
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  const AuditCheck c = Verify(*t.db);
  EXPECT_TRUE(c.Whole()) << c.why.toStdString();
  // 20 alternating rows plus 2 × 100 threaded rows gives 220.
  EXPECT_EQ(c.rows, 20 + 2 * kEach);
  // All 220 prev hashes being distinct shows that no two rows were appended after the same
  // predecessor, so the concurrent writers never forked the chain.
  EXPECT_EQ(t.Int("select count(distinct prev_hash) from audit_trail"), 20 + 2 * kEach);
  EXPECT_EQ(t.Texts("select actor from audit_trail where id <= 2"),
            (QStringList{"service", "cli:ana"}));
}

// The list pins the boundary by example: "key", "api_key", "API_KEY", "accessToken" and
// "password_hash" are secrets. "key_file", "keyboard", "monkey", "token_name" and "tokens" are
// not.
TEST(AuditSecrets, FieldsNamedAsSecretsBecomeChanged) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {{"password", true},      {"MailPassword", true}, {"password_hash", true},
               {"client_secret", true}, {"api_key", true},      {"API_KEY", true},
               {"accessToken", true},   {"smtp-passwd", true},  {"key", true},
               {"key_file", false},     {"token_name", false},  {"keyboard", false},
               {"monkey", false},       {"name", false},        {"tokens", false}};
  for (const Case& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;

  // RedactSecrets must reach into nested objects and into arrays. A secret field holding an
  // object, like token, is replaced whole by the text "changed", while other fields keep their
  // values.
  const QJsonObject in = QJsonDocument::fromJson(R"({"user":"ana","password":"s3cret",
      "smtp":{"host":"mail","token":{"value":"t"}},"list":[{"api_key":"k","id":1}]})")
                             .object();
  // A QJsonObject keeps its keys sorted, so the compact text lists list, password, smtp and user
  // in that order.
  EXPECT_EQ(QJsonDocument(RedactSecrets(in)).toJson(QJsonDocument::Compact),
            R"({"list":[{"api_key":"changed","id":1}],"password":"changed",)"
            R"("smtp":{"host":"mail","token":"changed"},"user":"ana"})");
}

}  // namespace
