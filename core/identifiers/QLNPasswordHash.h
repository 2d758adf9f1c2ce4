#pragma once
// The one place where passwords are hashed and checked: the remote-control password and any other
// secret the system keeps as a crypt(3) text. New texts are SHA-512 crypt ("$6$", 5,000 rounds)
// with 16 random salt characters, the form `openssl passwd -6` and glibc write; every method the
// system's libcrypt knows still verifies, so texts stored by older versions (traditional DES with
// a two-character salt) keep working until the password is changed.
//
// Thread contract: every function may be called from any thread at once (crypt_rn with a buffer
// of the caller's).
#include <QString>

class QLNPasswordHash
{
public:
    // The crypt text of the password with a new random salt; empty when the password is empty,
    // holds a NUL character (crypt would silently cut it there), or the library fails.
    static QString hash(const QString& password);
    // True exactly when the password is not empty and crypt of it under the stored text's
    // settings gives the stored text; compared in constant time. An empty or malformed stored
    // text, or a locked one ("*", "!"), never matches.
    static bool verify(const QString& password, const QString& stored);
    // True for a text written by hash() (a "$6$" text), false for an older method worth
    // replacing at the next password change.
    static bool isCurrentMethod(const QString& stored);
};
