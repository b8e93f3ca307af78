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
        hash_ = IdHash{};
      }
      const void* close = std::memchr(piece.data(), '>', piece.size());
      std::size_t end =
          close ? static_cast<std::size_t>(static_cast<const char*>(close) - piece.data())
                : piece.size();
      hash_.add(piece.substr(0, end));
      if (!close) return;
      piece.remove_prefix(end + 1);
      inside_ = false;
      take(*e, hash_.value());
    }
  }

  bool active() const { return field_ != Field::none; }

 private:
  enum class Field { none, message_id, references, in_reply_to };

  // The hash of one id, its bytes given in any number of parts: eight bytes
  // at a time, counted from the id's start, so that a long References line
  // costs little more than its copying.
  class IdHash {
   public:
    void add(std::string_view bytes) {
      std::size_t i = 0;
      while (fill_ != 0 && i < bytes.size()) add_byte(bytes[i++]);
      for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        mix(word);
      }
      while (i < bytes.size()) add_byte(bytes[i++]);
      length_ += bytes.size();
    }
    // Never 0, which stands for no id.
    std::uint64_t value() const {
      IdHash last = *this;
      last.mix(last.word_ ^ last.length_);
      std::uint64_t h = last.hash_ ^ (last.hash_ >> 29);
      return h != 0 ? h : 1;
    }

   private:
    void add_byte(char c) {
      word_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * fill_);
      if (++fill_ == 8) {
        mix(word_);
        word_ = 0;
        fill_ = 0;
      }
    }
    void mix(std::uint64_t word) {
      hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15ULL;
      hash_ ^= hash_ >> 32;
    }
    std::uint64_t hash_ = 0x243F6A8885A308D3ULL;
    std::uint64_t word_ = 0;  // the bytes after the last whole word
    unsigned fill_ = 0;       // how many
    std::uint64_t length_ = 0;
  };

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
  IdHash hash_;
  std::uint64_t refs_[3] = {};
  std::uint64_t in_reply_to_ = 0;
};

}  // namespace morva
