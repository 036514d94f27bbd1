/*
 * Pins the wallet protocol's wire format: the exact bytes of bodies, the rounding of amounts, the
 * refusal messages and the signatures. Most tests encode a value, compare the text with a literal
 * and parse it back, so a mistake made alike in writer and reader still shows. The tests share no
 * state and can run in any order.
 */
#include "lib/game/wallet/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace wallet {
namespace {

// Whole bodies are compared as text, not just field by field, because the signature covers the
// bytes: a changed member order or an added space would change it.
TEST(WalletProtocol, RequestsRoundTripWithExactBytes) {
  // The amount 2.0 must come out as 2, with no decimal point.
  const MoneyReq debit{"acme", "42", "tx-1", "round-1", 2.0, "EUR"};
  const std::string body = Encode(Call::kDebit, debit);
  EXPECT_EQ(body,
            R"({"operator":"acme","player":"42","tx":"tx-1","round":"round-1",)"
            R"("amount":2,"currency":"EUR"})");
  utils::Expected<MoneyReq> m = ParseMoney(body);
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->op, "acme");
  EXPECT_EQ(m->player, "42");
  EXPECT_EQ(m->tx, "tx-1");
  EXPECT_EQ(m->round, "round-1");
  EXPECT_EQ(m->amount, 2.0);
  EXPECT_EQ(m->currency, "EUR");

  // Texts that need escaping survive the trip.
  const AuthenticateReq auth{"a\"b\\c", "tok\n\x01", "MOSVEK"};
  EXPECT_EQ(Encode(auth),
            R"({"operator":"a\"b\\c","token":"tok\n\u0001","game":"MOSVEK"})");
  utils::Expected<AuthenticateReq> a = ParseAuthenticate(Encode(auth));
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->op, auth.op);
  EXPECT_EQ(a->token, auth.token);
  EXPECT_EQ(a->game, "MOSVEK");

  // A rollback has the same leading members as a debit but ends after the round.
  const RollbackReq rb{"acme", "42", "tx-1", "round-1"};
  EXPECT_EQ(
      Encode(rb),
      R"({"operator":"acme","player":"42","tx":"tx-1","round":"round-1"})");
  utils::Expected<RollbackReq> r = ParseRollback(Encode(rb));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tx, "tx-1");
  EXPECT_EQ(r->round, "round-1");

  utils::Expected<BalanceReq> b = ParseBalance(Encode(BalanceReq{"acme", "7"}));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->player, "7");

  // Members in another order, and unknown ones, are accepted.
  utils::Expected<BalanceReq> b2 = ParseBalance(
      R"({"extra":[1,{"x":2}],"player":"9","operator":"o","more":null})");
  // ParseBalance asks for operator first, though player stands before it here, so the search has
  // to work in any order. The nested array and the null must be skipped without being taken for an
  // error.
  ASSERT_TRUE(b2.ok()) << b2.status().message();
  EXPECT_EQ(b2->player, "9");
  EXPECT_EQ(b2->op, "o");
}

// The table holds the edge cases of rounding and format: 4e-10 is less than half of the ninth
// decimal and becomes 0, 1e-9 is the smallest step that survives, 1e7 must not turn into an
// exponent, and -0.0 loses its sign.
TEST(WalletProtocol, AmountsAreRoundedAndWrittenShortest) {
  struct Case {
    double amount;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {0.2, "0.2"},
      {99998.4, "99998.4"},
      {0.1 + 0.2, "0.3"},
      {1e-9, "0.000000001"},
      {4e-10, "0"},
      {1234567.123456789, "1234567.123456789"},
      {1e7, "10000000"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAmount(c.amount), c.text) << c.amount;
    const std::string body =
        Encode(Call::kCredit, MoneyReq{"o", "p", "t", "r", c.amount, "EUR"});
    // ParseMoney would refuse -2.5. The -0.0 case is not skipped, since -0.0 < 0 is false, and it
    // travels as 0.
    if (c.amount < 0) continue;  // requests never carry one
    utils::Expected<MoneyReq> m = ParseMoney(body);
    ASSERT_TRUE(m.ok()) << body;
    // Compares texts because the number read back may differ from the one put in: 0.1 + 0.2 goes
    // in and 0.3 comes out.
    EXPECT_EQ(FormatAmount(m->amount), c.text) << body;
  }
  // Digits past the ninth decimal are dropped when a body is read.
  utils::Expected<MoneyReq> m =
      ParseMoney(R"({"operator":"o","player":"p","tx":"t","round":"r",)"
                 R"("amount":1.0000000004,"currency":"EUR"})");
  ASSERT_TRUE(m.ok());
  // The excess of 4e-10 is below half of 1e-9, so the rounded value is exactly 1.
  EXPECT_EQ(m->amount, 1.0);
}

TEST(WalletProtocol, MalformedRequestsAreRefusedNamingTheMember) {
  // A valid end of a body, closing brace included, so that each case using it has its one fault
  // elsewhere.
  const std::string good_tail = R"("round":"r","amount":1,"currency":"EUR"})";
  struct Case {
    std::string body;
    // Only a part is compared, so a case can leave open which wording it gets: the body with a
    // stray x after it asks just for "JSON".
    std::string message;  // part of the refusal
  } cases[] = {
      {"", "not valid JSON"},
      {"[1,2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {R"({"operator":"o","player":"p","tx":"t",)" + good_tail + "x", "JSON"},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","amount":1,)",
       "not valid JSON"},
      {R"({"player":"p","tx":"t",)" + good_tail, "missing \"operator\""},
      {R"({"operator":"o","tx":"t",)" + good_tail, "missing \"player\""},
      {R"({"operator":"o","player":"p",)" + good_tail, "missing \"tx\""},
      {R"({"operator":"o","player":"p","tx":7,)" + good_tail,
       "\"tx\" is not a string"},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","currency":"E"})",
       "missing \"amount\""},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","amount":"1",)"
       R"("currency":"E"})",
       "\"amount\" is not a finite number"},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","amount":1e999,)"
       R"("currency":"E"})",
       "\"amount\" is not a finite number"},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","amount":-1,)"
       R"("currency":"E"})",
       "\"amount\" is negative"},
      {R"({"operator":"o","player":"p","tx":"t","round":"r","amount":1})",
       "missing \"currency\""},
      {R"({"operator":null,"player":"p","tx":"t",)" + good_tail,
       "\"operator\" is not a string"},
  };
  // Every body goes through ParseMoney, which reads operator, player, tx, round, amount and
  // currency in that order; each case expects the first member that fails on this path.
  for (const Case& c : cases) {
    utils::Expected<MoneyReq> m = ParseMoney(c.body);
    ASSERT_FALSE(m.ok()) << c.body;
    // Malformed input has one status code whatever the fault; the message alone tells the cases
    // apart.
    EXPECT_EQ(m.status().code(), utils::StatusCode::kInvalidArgument);
    EXPECT_NE(m.status().message().find(c.message), std::string::npos)
        << c.body << " -> " << m.status().message();
  }
  // The other parsers share the same reader, so one fault each is enough: a missing game, a
  // missing round and a player that is a number.
  EXPECT_FALSE(ParseAuthenticate(R"({"operator":"o","token":"t"})").ok());
  EXPECT_FALSE(ParseRollback(R"({"operator":"o","player":"p","tx":"t"})").ok());
  EXPECT_FALSE(ParseBalance(R"({"operator":"o","player":1})").ok());
}

TEST(WalletProtocol, RepliesRoundTripAndBadOnesAreRefused) {
  // The fields are error, balance, player and currency, while the encoded body puts the balance
  // last.
  const Reply auth{"", 100.5, "42", "EUR"};
  EXPECT_EQ(EncodeReply(auth),
            R"({"player":"42","currency":"EUR","balance":100.5})");
  utils::Expected<Reply> a = ParseReply(Call::kAuthenticate, EncodeReply(auth));
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->player, "42");
  EXPECT_EQ(a->currency, "EUR");
  // 100.5 has an exact binary form, so plain equality holds after the trip.
  EXPECT_EQ(a->balance, 100.5);
  EXPECT_TRUE(a->error.empty());

  // Empty player and currency are left out of the body rather than written as "".
  EXPECT_EQ(EncodeReply(Reply{"", 98, "", ""}), R"({"balance":98})");
  // A balance may be negative, unlike the amount of a request.
  utils::Expected<Reply> d = ParseReply(Call::kDebit, R"({"balance":-3.25})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->balance, -3.25);

  const std::string refusal =
      EncodeReply(Reply{"insufficient_funds", 0, "", ""});
  // The balance of 0 must not appear, or a refusal would also state a balance.
  EXPECT_EQ(refusal, R"({"error":"insufficient_funds"})");
  // Authenticate is tried as well because its success needs a player and a currency: a refusal
  // must parse without them.
  for (Call call : {Call::kAuthenticate, Call::kDebit}) {
    utils::Expected<Reply> e = ParseReply(call, refusal);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->error, kInsufficientFunds);
  }

  struct Case {
    Call call;
    // The same body can be good for one call and bad for another: {"balance":1} is a full answer
    // to a debit but lacks what authenticate needs. An empty player is refused like a missing one.
    const char* body;
  } bad[] = {
      {Call::kDebit, ""},
      {Call::kDebit, "<html>"},
      {Call::kDebit, "{}"},
      {Call::kDebit, R"({"balance":"12"})"},
      {Call::kDebit, R"({"balance":1e999})"},
      {Call::kDebit, R"({"error":""})"},
      {Call::kDebit, R"({"error":5})"},
      {Call::kDebit, R"({"balance":1} trailing)"},
      {Call::kAuthenticate, R"({"balance":1})"},
      {Call::kAuthenticate, R"({"player":"42","balance":1})"},
      {Call::kAuthenticate, R"({"player":"","currency":"EUR","balance":1})"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(ParseReply(c.call, c.body).ok()) << c.body;
  }
}

TEST(WalletProtocol, CallNamesMapBothWays) {
  for (Call call : {Call::kAuthenticate, Call::kBalance, Call::kDebit,
                    Call::kCredit, Call::kRollback}) {
    // This alone would still pass if two names in the table changed places, since both directions
    // use the same table.
    EXPECT_EQ(CallFromName(CallName(call)), call);
  }
  // Ties a call to its literal name, which the round trip cannot do.
  EXPECT_EQ(CallName(Call::kRollback), "rollback");
  EXPECT_EQ(CallFromName("Debit"), std::nullopt);
  EXPECT_EQ(CallFromName(""), std::nullopt);
}

TEST(WalletProtocol, SignaturesFollowHmacSha256) {
  // RFC 4231, test cases 1 and 2.
  const std::string key1(20, '\x0b');
  // Known answers from outside the code: they check the hash, the order of key and body, and the
  // lower-case hex at once.
  EXPECT_EQ(Sign(key1, "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(Sign("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  // The worked example of docs/WALLET.md.
  const std::string example =
      Encode(Call::kDebit, {"acme", "42", "d-7f3a9c-1", "7f3a9c", 2.5, "EUR"});
  // The body is checked before its signature, so a change in the encoding shows up here as
  // readable text and not only as a different hash.
  EXPECT_EQ(example, R"({"operator":"acme","player":"42","tx":"d-7f3a9c-1",)"
                     R"("round":"7f3a9c","amount":2.5,"currency":"EUR"})");
  EXPECT_EQ(Sign("s3cr3t-shared-key", example),
            "422975713b3becfe22146577fb84da3598f7c76685f22f6c3e0838d260068f4d");
  // The signed text is {"balance":97.5}: replies are signed over their encoded bytes in the same
  // way as requests.
  EXPECT_EQ(Sign("s3cr3t-shared-key", EncodeReply({"", 97.5, "", ""})),
            "2bc6716df780c31dbc1e4fffec84e05cf1ad670665eda0fced77b261dd96fc2e");

  const std::string body = R"({"balance":98})";
  const std::string sig = Sign("s3cret", body);
  EXPECT_TRUE(SignatureMatches("s3cret", body, sig));
  std::string upper = sig;
  // The same 32 bytes in upper-case hex: only the letters a to f change, and the signature must
  // still be refused.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The empty text and the one cut to 63 characters fail on length. The others have the full 64
  // and must fail on content: wrong case, wrong secret, and a body with one more space.
  for (const std::string& wrong :
       {std::string(), sig.substr(1), upper, Sign("other", body),
        Sign("s3cret", body + " ")}) {
    EXPECT_FALSE(SignatureMatches("s3cret", body, wrong)) << wrong;
  }
  // A signature made for a balance of 98 does not hold for 99.
  EXPECT_FALSE(SignatureMatches("s3cret", R"({"balance":99})", sig));
}

}  // namespace
}  // namespace wallet
