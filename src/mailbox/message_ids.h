// The ids a message's header names, as the threads link them: a 64-bit hash
// of each text between angle brackets, taken while the header lines go by
// (folded and over-long lines arrive in pieces, and an id may be cut between
// two). Hashes keep the entry small whatever the header holds; two ids of
// one hash only link the wrong messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace morva {

class MessageIds {
 public:
  // A new message's header begins.
  void start() {
    field_ = Field::none;
    refs_[0] = refs_[1] = refs_[2] = 0;
    in_reply_to_ = 0;
  }

  // A header line of the entry's message (code its header_kind): an id header
  // starts, any other ends the one before.
  void line(MboxEntry* e, int code, std::string_view text) {
    field_ = field_of(code, text);
    inside_ = false;
    if (field_ != Field::none) more(e, text.substr(text.find(':') + 1));
  }

  // A piece that goes on with the line before it.
  void more(MboxEntry* e, std::string_view piece) {
    while (field_ != Field::none && !piece.empty()) {
      if (!inside_) {
        const void* open = std::memchr(piece.data(), '<', piece.size());
        if (!open) return;
        piece.remove_prefix(
            static_cast<std::size_t>(static_cast<const char*>(open) - piece.data()) + 1);
        inside_ = true;
        hash_ = kFnvBasis;
      }
      const void* close = std::memchr(piece.data(), '>', piece.size());
      std::size_t end =
          close ? static_cast<std::size_t>(static_cast<const char*>(close) - piece.data())
                : piece.size();
      for (std::size_t i = 0; i < end; ++i)
        hash_ = (hash_ ^ static_cast<unsigned char>(piece[i])) * kFnvPrime;
      if (!close) return;
      piece.remove_prefix(end + 1);
      inside_ = false;
      take(*e, hash_ != 0 ? hash_ : 1);
    }
  }

  bool active() const { return field_ != Field::none; }

 private:
  enum class Field { none, message_id, references, in_reply_to };

  static constexpr std::uint64_t kFnvBasis = 14695981039346656037ULL;
  static constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

  static Field field_of(int code, std::string_view text) {
    if (code == HK_MESSAGE_ID) return Field::message_id;
    if (code != HK_OTHER || text.empty()) return Field::none;
    if (starts_nocase(text, "References:")) return Field::references;
    if (starts_nocase(text, "In-Reply-To:")) return Field::in_reply_to;
    return Field::none;
  }

  // The first Message-Id and In-Reply-To id count; of References the last
  // three, nearest first.
  void take(MboxEntry& e, std::uint64_t id) {
    switch (field_) {
      case Field::message_id:
        if (e.msgid == 0) e.msgid = id;
        field_ = Field::none;
        return;
      case Field::in_reply_to:
        if (in_reply_to_ == 0) in_reply_to_ = id;
        field_ = Field::none;
        break;
      case Field::references:
        refs_[2] = refs_[1];
        refs_[1] = refs_[0];
        refs_[0] = id;
        break;
      case Field::none:
        return;
    }
    set_parents(e);
  }

  // The References ids, nearest first, then In-Reply-To where one is free.
  void set_parents(MboxEntry& e) const {
    int n = 0;
    for (std::uint64_t id : refs_) {
      if (id != 0) e.parents[n++] = id;
    }
    for (int i = n; i < 3; ++i) e.parents[i] = 0;
    bool named = in_reply_to_ == 0;
    for (int i = 0; i < n; ++i) named = named || e.parents[i] == in_reply_to_;
    if (!named && n < 3) e.parents[n] = in_reply_to_;
  }

  Field field_ = Field::none;
  bool inside_ = false;  // between an id's angle brackets
  std::uint64_t hash_ = 0;
  std::uint64_t refs_[3] = {};
  std::uint64_t in_reply_to_ = 0;
};

}  // namespace morva
