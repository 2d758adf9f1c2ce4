// The Browser's context menu, made for the clicked rows on each click, and its actions. Each item
// carries what it acts on (the entries, a location, an input, the rows); an item whose carried
// value is not of its kind does nothing.
#include <QAction>
#include <QMenu>
#include <QSet>

#include "app/browser/ClipsMarkersViewController.h"
#include "engines/controller/QLNEngineController.h"
#include "session/model/QLNVantrelSession.h"

// Builds a menu for a set of rows and lets each triggered item find its targets again from the
// data stored on its action. Entries travel as QObject pointers, on the item itself or on the
// action of the submenu that holds it, while Duplicate and Delete carry row numbers. The slots
// unpack these through representedEntries, representedRows or entryForObject, which check the kind
// of value, and for entries the document too, before acting. The work then goes to the document's
// entries, the engine or shared methods such as exportClips.
Q_DECLARE_METATYPE(ExportLocation*)
Q_DECLARE_METATYPE(QLNIndexSet)

namespace app
{
namespace
{

// Each element must be stored as a plain QObject pointer, because representedEntries refuses an
// element with another type id.
QVariant entriesValue(const QList<engines::ClipMarkerInfoRef>& entries)
{
    QVariantList objects;
    for (const engines::ClipMarkerInfoRef& e : entries)
        objects.append(QVariant::fromValue<QObject*>(e.get()));
    return objects;
}

} // namespace

// The pointer only identifies the entry: the result is the reference the current document holds
// under the same unique ID. An object of another class, an entry of another document or a missing
// document gives null.
ClipsMarkersViewController::Entry ClipsMarkersViewController::entryForObject(QObject* object) const
{
    auto* entry = qobject_cast<engines::ClipMarkerInfo*>(object);
    const engines::ClipMarkersDocument* d = document();
    if (!entry || !d || entry->document() != d)
        return nullptr;
    return d->clipOrMarkerWithUniqueID(entry->uniqueID());
}

// All or nothing: one element that does not resolve drops the whole list, so an action never runs
// on a part of what the menu was made for. An empty list still gives a value, distinct from
// nullopt.
std::optional<ClipsMarkersViewController::Entries>
ClipsMarkersViewController::representedEntries(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    Entries entries;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QObjectStar)
            return std::nullopt;
        Entry e = entryForObject(element.value<QObject*>());
        if (!e)
            return std::nullopt;
        entries.append(e);
    }
    return entries;
}

// QLNIndexSet is a registered type without a constant in QMetaType::Type, so the metatypes
// themselves are compared. An invalid QVariant fails this test too.
std::optional<QLNIndexSet> ClipsMarkersViewController::representedRows(const QVariant& value) const
{
    if (value.metaType() != QMetaType::fromType<QLNIndexSet>())
        return std::nullopt;
    return value.value<QLNIndexSet>();
}

// Returns null when no row yields an entry, so callers must test the result. Each call makes a new
// menu owned by the controller, which stays until the controller goes unless the caller disposes
// of it earlier.
QMenu* ClipsMarkersViewController::menuForRows(const QLNIndexSet& rows)
{
    const Entries entries = entriesAtRows(rows);
    if (entries.isEmpty())
        return nullptr;
    // The flags are ORed over the entries, so one fitting entry enables an item. With two clips of
    // which one is exportable, Export is enabled and exportClips passes over the other.
    bool exportable = false, inProgress = false, exported = false, withFiles = false, anyClip = false;
    QSet<QString> inputs; // an entry without an input counts as the empty text
    for (const Entry& e : entries) {
        inputs.insert(e->defaultInputUniqueID());
        // A marker adds only its input. With nothing but markers clicked, the export, status,
        // Finder and Go to Out items all stay disabled.
        if (e->isMarker())
            continue;
        anyClip = true;
        exportable |= e->isExportable();
        inProgress |= e->exportInProgressOrPending();
        exported |= e->hasBeenExported();
        withFiles |= !e->exportedFileURLs().isEmpty();
    }
    const QVariant represented = entriesValue(entries);
    auto* menu = new QMenu(this);
    // The action hands itself to the member function, which reads the data back when triggered. An
    // item made with "in" gets that submenu as its parent, which parentValue relies on to find the
    // entries.
    const auto item = [&](const QString& title, void (ClipsMarkersViewController::*action)(QAction*),
                          const QVariant& object, bool enabled, QMenu* in = nullptr) {
        QAction* a = (in ? in : menu)->addAction(title);
        a->setData(object);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, a, action] { (this->*action)(a); });
        return a;
    };
    QAction* exportItem = item(QStringLiteral("Export"), &ClipsMarkersViewController::exportMenuItemAction,
                               represented, exportable);
    exportItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));

    QMenu* exportTo = menu->addMenu(QStringLiteral("Export To..."));
    // The items below use their own data for a location, so the entries are kept on the submenu's
    // action.
    exportTo->menuAction()->setData(represented);
    exportTo->setEnabled(exportable);
    if (m_session)
        for (ExportLocation* location : m_session->exportLocationsManager().exportLocations())
            item(location->name(), &ClipsMarkersViewController::exportToLocationMenuItemAction,
                 QVariant::fromValue(location), exportable, exportTo);

    item(QStringLiteral("Cancel Export"), &ClipsMarkersViewController::cancelExportMenuItemAction,
         represented, inProgress);
    item(QStringLiteral("Clear Export Status"), &ClipsMarkersViewController::clearExportStatusMenuItemAction,
         represented, exported);
    menu->addSeparator();

    QMenu* angles = menu->addMenu(QStringLiteral("Select Angle..."));
    angles->menuAction()->setData(represented);
    // The invalid QVariant is what tells None from an input in selectAngleMenuItemAction.
    QAction* none = item(QStringLiteral("None"), &ClipsMarkersViewController::selectAngleMenuItemAction,
                         QVariant(), true, angles);
    none->setCheckable(true);
    // A check mark needs all entries to agree. Inputs A and A collapse to one value and A is
    // checked; A and an entry without an input make two values, and nothing is checked.
    none->setChecked(inputs.size() == 1 && inputs.contains(QString()));
    angles->addSeparator();
    if (m_session)
        for (QLNVantrelInputEngine* input : m_session->inputEngines()) {
            QAction* a = item(input->displayName(), &ClipsMarkersViewController::selectAngleMenuItemAction,
                              QVariant::fromValue<QObject*>(input), input->isEnabled(), angles);
            a->setCheckable(true);
            a->setChecked(inputs.size() == 1 && inputs.contains(input->inputUniqueID()));
        }
    menu->addSeparator();
    item(QStringLiteral("Show in Finder"), &ClipsMarkersViewController::revealInFinderMenuItemAction,
         represented, withFiles);
    menu->addSeparator();
    // Both Go to items act on a single entry, the first of the clicked ones.
    const QVariant first = QVariant::fromValue<QObject*>(entries.first().get());
    item(QStringLiteral("Go to In"), &ClipsMarkersViewController::gotoInPointMenuItemAction, first, true);
    item(QStringLiteral("Go to Out"), &ClipsMarkersViewController::gotoOutPointMenuItemAction, first,
         anyClip);
    menu->addSeparator();
    item(QStringLiteral("Duplicate"), &ClipsMarkersViewController::duplicateClipsMarkersMenuItemAction,
         QVariant::fromValue(rows), true);
    item(QStringLiteral("Delete"), &ClipsMarkersViewController::removeClipsMarkersMenuItemAction,
         QVariant::fromValue(rows), true);
    return menu;
}

namespace
{

// The value the item's parent item carries (the submenu's own action).
QVariant parentValue(QAction* item)
{
    // A null item, or one whose parent is not a menu, gives an invalid QVariant, which
    // representedEntries then refuses.
    auto* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
    return menu ? menu->menuAction()->data() : QVariant();
}

} // namespace

void ClipsMarkersViewController::exportMenuItemAction(QAction* item)
{
    if (!item || !m_session)
        return;
    // The default location may be null; exportClips logs that and stops.
    if (const auto entries = representedEntries(item->data()))
        exportClips(*entries, m_session->exportLocationsManager().defaultExportLocation());
}

void ClipsMarkersViewController::exportToLocationMenuItemAction(QAction* item)
{
    if (!item || !m_session)
        return;
    const auto entries = representedEntries(parentValue(item));
    if (!entries || item->data().metaType() != QMetaType::fromType<ExportLocation*>())
        return;
    // Only a location the session still has.
    ExportLocation* location = item->data().value<ExportLocation*>();
    // This compares pointers without reading through them, so a location that has left the list
    // since the menu was made is refused before it is used.
    if (m_session->exportLocationsManager().exportLocations().contains(location))
        exportClips(*entries, location);
}

// The item is enabled when one entry is exporting, so idle entries can be in the list and are
// skipped here.
void ClipsMarkersViewController::cancelExportMenuItemAction(QAction* item)
{
    if (const auto entries = item ? representedEntries(item->data()) : std::nullopt)
        for (const Entry& e : *entries)
            if (e->exportInProgressOrPending())
                if (const auto batch = e->movieExportSession())
                    batch->cancelExport();
}

void ClipsMarkersViewController::clearExportStatusMenuItemAction(QAction* item)
{
    if (const auto entries = item ? representedEntries(item->data()) : std::nullopt)
        for (const Entry& e : *entries)
            if (e->hasBeenExported())
                e->setHasBeenExported(false);
}

void ClipsMarkersViewController::selectAngleMenuItemAction(QAction* item)
{
    const auto entries = representedEntries(parentValue(item));
    if (!entries || !m_session)
        return;
    QString id;
    // A valid value must be an input the session still has, otherwise no entry is changed. For
    // None the id stays empty and clears the entries' input.
    if (item->data().isValid()) {
        auto* input = item->data().typeId() == QMetaType::QObjectStar
                          ? qobject_cast<QLNVantrelInputEngine*>(item->data().value<QObject*>())
                          : nullptr;
        if (!input || !m_session->inputEngines().contains(input))
            return;
        id = input->inputUniqueID();
    }
    for (const Entry& e : *entries)
        e->setDefaultInputUniqueID(id);
    // One reload after the loop covers all changed entries.
    reloadTable();
}

void ClipsMarkersViewController::revealInFinderMenuItemAction(QAction* item)
{
    const auto entries = item ? representedEntries(item->data()) : std::nullopt;
    if (!entries)
        return;
    QList<QUrl> urls;
    for (const Entry& e : *entries)
        urls += e->exportedFileURLs();
    // Entries without exported files add nothing, so the list can be empty even when the entries
    // resolved.
    if (urls.isEmpty())
        return;
    reveal(urls);
}

void ClipsMarkersViewController::gotoInPointMenuItemAction(QAction* item)
{
    if (item && item->data().typeId() == QMetaType::QObjectStar)
        if (Entry e = entryForObject(item->data().value<QObject*>()))
            gotoInPointPositionForClipMarker(e);
}

void ClipsMarkersViewController::gotoOutPointMenuItemAction(QAction* item)
{
    if (item && item->data().typeId() == QMetaType::QObjectStar)
        if (Entry e = entryForObject(item->data().value<QObject*>()))
            gotoOutPointPositionForClipMarker(e);
}

void ClipsMarkersViewController::duplicateClipsMarkersMenuItemAction(QAction* item)
{
    // The rows are turned into entries only now, by the called method, and count as displayed
    // rows.
    if (const auto rows = item ? representedRows(item->data()) : std::nullopt)
        duplicateClipsMarkersAtIndexes(*rows);
}

void ClipsMarkersViewController::removeClipsMarkersMenuItemAction(QAction* item)
{
    if (const auto rows = item ? representedRows(item->data()) : std::nullopt)
        removeClipsMarkersAtIndexes(*rows);
}

QMenu* ClipsMarkersViewController::paneMenuForRows(const QLNIndexSet& rows)
{
    QMenu* menu = menuForRows(rows);
    if (!menu)
        return nullptr;
    // A non-null menu means these rows gave at least one entry, which is what lets first() be
    // called below.
    const Entries entries = entriesAtRows(rows);
    menu->addSeparator();
    auto* edit = menu->addAction(QStringLiteral("Edit In/Out Points"));
    edit->setObjectName(QStringLiteral("editInOutPointMenuItem"));
    edit->setData(QVariant::fromValue<QObject*>(entries.first().get()));
    edit->setEnabled(!entries.first()->isMarker());
    connect(edit, &QAction::triggered, this, [this, edit] { editInOutPointMenuItemAction(edit); });
    return menu;
}

void ClipsMarkersViewController::editInOutPointMenuItemAction(QAction* item)
{
    if (!item || item->data().typeId() != QMetaType::QObjectStar)
        return;
    const Entry e = entryForObject(item->data().value<QObject*>());
    // The item is disabled for a marker, and the test is repeated on the entry as it resolves now.
    // An empty selection or the add button later ends the update by passing null.
    if (e && !e->isMarker())
        if (engines::QLNEngineController* ec = engineController())
            ec->setClipToUpdate(e);
}

} // namespace app
