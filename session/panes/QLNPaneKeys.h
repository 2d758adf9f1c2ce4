#pragma once
// The area shortcuts both panes share: Tab and back-tab step through the main window's areas,
// single letters move the focus to one. The letter that leads to the pane's twin differs ("u"
// from the inputs to the outputs, "s" from the outputs to the inputs).
#include <QKeyEvent>
#include <QObject>
#include <QString>

class QLNVantrelWindowController;

namespace QLNPaneKeys
{
enum class Pane { Inputs, Outputs };
// YES when at least one character of the key was handled.
bool handleKeyDown(Pane pane, QLNVantrelWindowController* windowController, QObject* sender, int key,
                   const QString& text, Qt::KeyboardModifiers modifiers);
inline bool handleKeyDown(Pane pane, QLNVantrelWindowController* windowController, QObject* sender,
                          const QKeyEvent& event)
{
    return handleKeyDown(pane, windowController, sender, event.key(), event.text(), event.modifiers());
}
} // namespace QLNPaneKeys
