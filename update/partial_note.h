#pragma once
// The note that lets a later run continue a partial body ("<file>.part", or any other partial
// file a download form keeps): what the body is for and what guards a range request for its
// rest. It lives beside the partial file as ".<partial file's name>.note"; the leading "." keeps
// it out of the game folder's listing, as the digest record is kept out. It is written in one
// step (written aside, flushed, renamed), so a kill leaves the old note, the new one, or none.
//
// The format, text, lines ending with "\n", in this order and nothing else:
//
//   LLPART 1
//   address=<the path asked for on the host, without the time query>
//   validator=<strong ETag or Last-Modified, as the host gave it>
//   md5=<the 32 lowercase hexadecimal digits the whole body must have, or nothing>
//   len=<the whole body's length in decimal, 0 when nobody stated it>
//
// A note is outside input (anyone may have written it): one longer than kPartialNoteLimit, with
// another first line, a missing or extra line, a byte below 0x20 or 0x7F in a value, an empty
// address or validator, a digest that is not 32 lowercase hexadecimal digits, or a length with
// a sign, leading zeros or over 18 digits is no note at all.
//
// The order of changes keeps a kill harmless: the note is written only once its partial file
// exists and goes before the partial file does, so a kill leaves at worst a partial file without
// a note, which is a leftover. Plain functions; safe on any thread for different partial files.
// Nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The longest note that is read or written.
inline constexpr std::size_t kPartialNoteLimit = 4096;

// Bodies shorter than this get no note: fetching them again costs less than the note's own
// flushed write at the start of every body.
inline constexpr std::uint64_t kNotedBodyMinimum = 128 * 1024;

struct PartialNote {
    std::string address;    // the request's path relative to the host's base, no query
    std::string validator;  // what guards the range request (If-Range)
    std::string md5;        // lowercase hexadecimal digest of the whole body; empty: not stated
    std::uint64_t len = 0;  // the whole body's length; 0: not stated

    bool operator==(const PartialNote&) const = default;
};

// What a body fetched from `address` must be, from the manifest's texts: a digest that is not 32
// hexadecimal digits (either case) and a length of 0 or less state nothing. No validator.
PartialNote partialNoteFor(std::string_view address, std::string_view manifestMd5,
                           std::int64_t manifestLen);

// True when `kept` is a note for the same body as `wanted`: the same address, digest and length
// (the validators are not compared: that is the host's business, through If-Range).
bool isNoteFor(const PartialNote& kept, const PartialNote& wanted);

// Where the note of `partial` (a full path) lives: the same folder, ".<its name>.note".
std::string partialNotePath(std::string_view partial);

// The note's file content; empty when `note` cannot be written as one (a value with a control
// byte, an empty address or validator, a digest of another form, longer than the limit).
std::string encodePartialNote(const PartialNote& note);

// The note in `content`; none for anything but a whole note of this format and version.
std::optional<PartialNote> decodePartialNote(std::string_view content);

// The note kept beside `partial`; none when there is none or it cannot be read or decoded.
std::optional<PartialNote> readPartialNote(std::string_view partial);

// Called when a body starts arriving into `partial` at `offset`. A body that starts from the
// beginning gets a fresh note for `purpose` with `validator`, or loses any old note when there
// is no validator (nothing could continue it) or the body is short (kNotedBodyMinimum; a length
// nobody stated counts as long). A body that continues the kept part keeps its note. A note that
// cannot be written is simply missing: the body is then not continued by a later run.
void notePartialBody(std::string_view partial, const PartialNote& purpose,
                     std::string_view validator, std::uint64_t offset);

// The validator to continue `partial` with: its note's, when the note is for `purpose` and the
// partial file holds at least one byte and fewer than the stated length. Otherwise the empty
// text, and the note and the partial file are gone (they belong to something else).
std::string resumableValidator(std::string_view partial, const PartialNote& purpose);

// Removes the note of `partial` (the body is placed, or dropped). False when there was none.
bool dropPartialNote(std::string_view partial);

// Removes the note of `partial`, then `partial` itself, in that order. False when the partial
// file was not deleted (there was none).
bool dropPartialFile(std::string_view partial);
