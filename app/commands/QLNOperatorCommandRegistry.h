#pragma once
// The operator commands by selector name, with the kind of parameter each takes: the one way to
// run a command by name (REST, control surfaces and Stream Deck keys all go through it), and the
// hook that answers the front window's command set.
#include <QString>
#include <QVariantList>
#include <functional>

class QLNOperatorCommandSet;

class QLNOperatorCommandRegistry
{
public:
    enum class ParameterKind {
        None,    // no parameter (one given is ignored, as a method without argument ignores it)
        Bool,    // a boolean: true/false, 0/1 or their texts ("YES", "NO", "true", "false", "1", "0")
        Double,  // a finite number, or a text that is one
        JogStep, // a signed 32-bit step and a boolean (shift key down)
        Shuttle, // a signed 32-bit position and a non-empty list of finite numbers (the rates)
        Text,    // a text, or none (read as the empty text)
    };

    struct Command {
        QString selectorName;
        ParameterKind kind;
    };

    // Every command once, in the order of the command set.
    static const QList<Command>& commands();
    static const Command* commandNamed(const QString& selectorName);

    // Runs the named command on `target` with `parameters`. An unknown name, a parameter of the
    // wrong kind or no target runs nothing and logs one level-3 line; the answer says whether the
    // command ran.
    static bool perform(QLNOperatorCommandSet* target, const QString& selectorName,
                        const QVariantList& parameters = {});

    // The command set of the front window (the current session's main window), none without one.
    static void setFrontCommandSetProvider(std::function<QLNOperatorCommandSet*()> provider);
    static QLNOperatorCommandSet* frontCommandSet();
    // Runs on the front window's command set.
    static bool performOnFrontWindow(const QString& selectorName, const QVariantList& parameters = {});

    // Where the refusals are logged (tests); empty: the technical log.
    static void setLogSink(std::function<void(const QString&, qint64)> sink);
};
