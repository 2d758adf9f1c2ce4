#pragma once
// The open panel of the sessions controller: a folder chooser that offers session packages
// ("*.rpl" folders). Main thread; modal over the parent.
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

std::function<std::optional<QUrl>()> QLNSessionOpenPanel(QWidget* parent = nullptr);
