// What the tool knows of each card type, one row per type: its number for IC_InitType, its
// memory and how it is read and written, its codes and error counters, its protection flags.
// The commands ask the row; none of them compares card names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "src/cards/card_facts.h"
#include "zelmar32.h"

namespace zelmar::tool {

// One code of a card, as the library's card table gives it. `key` is what --selector (1604)
// or --zone (102) names; 0 is the card's own code, the only one of the cards that have one.
using CardCode = cards::CodeFacts;

// Whether an error counter guards the code.
inline bool HasCounter(const CardCode& code) {
  return code.counterRead != cards::CounterRead::kNone;
}

// A library call on the card. The table's entries adapt the IC_* functions to these.
using PresentFn = int (*)(ReaderHandle, int key, const std::uint8_t* code);
using AttemptsFn = int (*)(ReaderHandle, int key);
using WriteFn = int (*)(ReaderHandle, int address, int count, const std::uint8_t* data);
using ReadFlagsFn = int (*)(ReaderHandle, int address, int count, std::uint8_t* flags);
using ProtectFn = int (*)(ReaderHandle, int address, int count, std::uint8_t* data);
using EraseFn = int (*)(ReaderHandle, int address, int count);

struct CardProfile {
  const char* name;  // as given to --card
  int type;          // the number IC_InitType sends
  int size;          // bytes of memory, for dump
  bool sizes_vary;   // cards of this type come larger: ranges past `size` are the card's to refuse

  // Memory. Page-addressed memory (page > 0) goes through IC_DirectRead and IC_DirectWrite,
  // a piece per page; flat memory through IC_Read and `write`.
  int page;             // bytes per page of page-addressed memory; 0: flat addresses
  int read_piece;       // bytes per read command
  WriteFn write;        // nullptr: not written with write (the 4406's value is deducted)
  int write_piece;      // bytes per write command
  bool pieces_aligned;  // write pieces end on multiples of write_piece

  // Erase: nullptr fills the bytes with FF through `write`; else the card's own command,
  // which takes an address and a length that are multiples of erase_step, at most erase_most.
  EraseFn erase;
  int erase_step, erase_most;

  // Codes. present/change take the key of the CardCode; attempts reads its error counter.
  std::span<const CardCode> codes;
  const char* code_option;  // "--selector", "--zone", or nullptr when the card has one code
  PresentFn present;        // nullptr: no code
  PresentFn change;         // nullptr: the code cannot be changed
  AttemptsFn attempts;      // nullptr: no error counter
  int attempts_full;        // attempts a full counter allows

  // Protection flags of bytes [0, flagged), read `flag_piece` at a time up to `flag_reach`.
  int flagged;
  int flag_piece, flag_reach;
  ReadFlagsFn read_flags;  // fills one byte per address: non-zero when protected
  ProtectFn protect;

  bool value_counter;  // the 4406: a value to read and deduct, and a counter byte
};

// Whether the card's memory is written with `write` (the 4406's value is deducted instead).
inline bool Writable(const CardProfile& card) { return card.write != nullptr || card.page > 0; }

// "selector" for --selector: the word for a code's key in messages.
inline const char* KeyWord(const CardProfile& card) { return card.code_option + 2; }

// The row named by --card (any case), or a usage failure listing the names.
const CardProfile& FindCard(const std::string& name);
std::string CardNames();

// "102" or "1604 and ...": the cards whose codes `option` (--selector, --zone) chooses.
std::string CardsTakingOption(const std::string& option);

// The code with `key`, or nothing when the card has none such.
const CardCode* FindCode(const CardProfile& card, int key);
// "0-4, 11-14": the keys of the card's codes, runs joined.
std::string CodeKeys(const CardProfile& card);

// Why the card's own erase command would refuse this range, in the card's words; nothing when
// it takes it (or the card has no erase command of its own).
std::optional<std::string> EraseRefusal(const CardProfile& card, int address, int count);

}  // namespace zelmar::tool
