#pragma once
// The calling thread's place in COM, which the shell's link objects (platform/shell_link.h) and
// the system's image codecs need.
//
// Windows: CoInitialize (a single-threaded apartment) on construction, CoUninitialize on
// destruction when it joined. POSIX has no COM: joined() is always true and nothing happens.
//
// Make and destroy it on the same thread; neither copied nor moved, since the membership belongs
// to that thread. Nesting on one thread is allowed (each joins and leaves once).

namespace platform {

class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // False when the thread could not join (Windows: it already belongs to another kind of
    // apartment, or COM is out of resources); COM objects cannot then be used on it.
    bool joined() const { return joined_; }

private:
    bool joined_ = false;
};

}  // namespace platform
