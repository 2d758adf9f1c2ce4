/*
 * Refuses both directions: each override stores the unimplemented status in the error and returns
 * its failure value.
 */
#include "playout/transitions/QLNTransitionPackage.h"

bool QLNTransitionPackage::readFromData(const QByteArray&, const QString&, Error* error)
{
    setError(error, Error(NSOSStatusErrorDomain, unimpErr));
    return false;
}

std::optional<QByteArray> QLNTransitionPackage::dataOfType(const QString&, Error* error)
{
    setError(error, Error(NSOSStatusErrorDomain, unimpErr));
    return std::nullopt;
}
