// Byte-level checks of the client messages where proto3's rules are easy to
// get wrong.
#include <string>

#include <gtest/gtest.h>

#include "pb/auth2/auth2.pb.h"
#include "pb/slot/slot.pb.h"

namespace {

std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(WireFormat, PresenceRules) {
  slot::HeartRet heart;
  EXPECT_EQ(heart.SerializeAsString(), "");  // the endpoint's failure reply
  heart.mutable_info();                      // set, even though all zero
  EXPECT_EQ(heart.SerializeAsString(), Bytes({0x12, 0x00}));

  slot::SpinRet spin;
  spin.set_err("read body error");
  EXPECT_EQ(spin.SerializeAsString(), Bytes({0x22, 15}) + "read body error");

  slot::PlayerSelectRet select;
  select.set_select(-1);  // negative int32: sign-extended to ten varint bytes
  EXPECT_EQ(select.SerializeAsString(),
            Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                   0x01}));

  slot::SpinRet zeros;
  zeros.set_bet(0);
  zeros.set_balance(0);
  zeros.set_free(0);
  EXPECT_EQ(zeros.SerializeAsString(), "");
}

TEST(WireFormat, FieldNumbersAndWireTypes) {
  // One field of each kind with its tag byte(s): field number << 3 | wire type.
  slot::SpinRet spin;
  spin.set_balance(1);    // 3, 64-bit
  spin.set_bet(1);        // 5, 32-bit float
  spin.set_free(2);       // 6, varint
  spin.set_orderid("o");  // 7, length-delimited
  spin.set_mul(0.5);      // 10, 64-bit
  std::string b = spin.SerializeAsString();
  EXPECT_EQ(b.substr(0, 1), Bytes({0x19}));
  EXPECT_EQ(b.substr(9, 1), Bytes({0x2d}));
  EXPECT_EQ(b.substr(14, 2), Bytes({0x30, 0x02}));
  EXPECT_EQ(b.substr(16, 3), Bytes({0x3a, 0x01, 'o'}));
  EXPECT_EQ(b.substr(19, 1), Bytes({0x51}));

  slot::GetInfoRet info;
  info.set_select(1);   // 12
  info.set_freebet(1);  // 14, 64-bit
  EXPECT_EQ(info.SerializeAsString().substr(0, 2), Bytes({0x60, 0x01}));
  EXPECT_EQ(info.SerializeAsString().substr(2, 1), Bytes({0x71}));

  auth2::AuthRet ret;
  ret.mutable_user()->set_gametype("g");  // user = 1, gametype = 6
  ret.set_role(1);                        // 41: two-byte tag
  ret.set_status(auth2::ban);             // 42: enum as varint
  EXPECT_EQ(ret.SerializeAsString(), Bytes({0x0a, 0x03, 0x32, 0x01, 'g', 0xc8,
                                            0x02, 0x01, 0xd0, 0x02, 0x01}));

  auth2::AuthReq req;
  req.set_optime(1);          // 32, uint64
  req.set_opt(auth2::cross);  // 30
  EXPECT_EQ(req.SerializeAsString(),
            Bytes({0xf0, 0x01, 0x04, 0x80, 0x02, 0x01}));

  slot::GetInfoRet::BetOptions opts;  // repeated floats are packed
  opts.add_betsize(1);
  opts.add_betsize(2);
  EXPECT_EQ(opts.SerializeAsString().substr(0, 2), Bytes({0x0a, 0x08}));
}

TEST(WireFormat, DecodingSkipsUnknownFieldsAndReadsEmptyAsZero) {
  slot::SpinReq req;
  ASSERT_TRUE(req.ParseFromString(""));
  EXPECT_EQ(req.bet(), 0);
  EXPECT_EQ(req.mode(), 0);
  // field 99 (varint) then mode = 3
  ASSERT_TRUE(req.ParseFromString(Bytes({0x98, 0x06, 0x05, 0x10, 0x03})));
  EXPECT_EQ(req.mode(), 3);
  EXPECT_FALSE(
      req.ParseFromString(Bytes({0x0a, 0xff, 0xff})));  // truncated length
}

}  // namespace
