#pragma once

// The objects of a rich edit, private to the control: they live by id outside the document, whose
// object characters name the id in their format.

#include "platform/richedit/rich_edit.h"

#include <QObject>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <functional>
#include <map>
#include <set>

namespace platform {

inline constexpr int kObjectType = QTextFormat::UserObject + 1;
inline constexpr int kPropObjectId = QTextFormat::UserProperty + 7;

namespace detail {

// Draws the objects of one control; the document asks it for sizes and pictures.
class ObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using Lookup = std::function<const ObjectInfo*(int id)>;
    ObjectHandler(QWidget* widget, Lookup lookup) : m_widget(widget), m_lookup(std::move(lookup)) {}

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const ObjectInfo* info = m_lookup(format.property(kPropObjectId).toInt());
        if (info == nullptr)
            return QSizeF(0, 0);
        if (info->extentX != 0 || info->extentY != 0) {
            const double dx = m_widget->logicalDpiX(), dy = m_widget->logicalDpiY();
            return QSizeF(info->extentX * dx / 2540.0, info->extentY * dy / 2540.0);
        }
        return info->object ? QSizeF(info->object->sizePixels()) : QSizeF(0, 0);
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
        const ObjectInfo* info = m_lookup(format.property(kPropObjectId).toInt());
        if (info != nullptr && info->object)
            info->object->paint(*painter, rect);
    }

private:
    QWidget* m_widget;
    Lookup m_lookup;
};

} // namespace detail

// Objects live here by id; the document holds one object character that names the id.
struct RichEdit::Objects {
    explicit Objects(RichEdit* edit) : edit(edit), handler(edit, [this](int id) { return find(id); }) {}

    const ObjectInfo* find(int id) const {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : &it->second;
    }

    // Drops the objects whose character has left the document: what they hold (a picture, an
    // animation) goes with them. Without undo no removed character can come back: the objects go
    // as soon as their text does, and their ids are given to later objects: the character format of an object names its id, and the document
    // keeps every format it ever saw, so fresh ids would make it grow with every object shown.
    void sweep() {
        std::map<int, ObjectInfo> live;
        QTextDocument* doc = edit->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.objectType() != kObjectType)
                    continue;
                auto found = byId.find(f.property(kPropObjectId).toInt());
                if (found != byId.end())
                    live.insert(*found);
            }
        if (final())
            for (const auto& [id, info] : byId)
                if (live.find(id) == live.end())
                    freeIds.insert(id);
        byId.swap(live);
        sweepAt = std::max<size_t>(64, byId.size() * 2);
    }

    // Before the text from `from` to `to` is removed: without undo its objects go with it at once
    // (an animation stops), and their ids are free for later objects. Only the removed part of
    // the document is looked at.
    void dropIn(int from, int to) {
        if (byId.empty() || from >= to || !final())
            return;
        QTextDocument* doc = edit->document();
        const auto drop = [this](const QTextCharFormat& f) {
            if (f.objectType() != kObjectType)
                return;
            const int id = f.property(kPropObjectId).toInt();
            if (byId.erase(id) != 0)
                freeIds.insert(id);
        };
        // A few characters (an icon replaced, a picture put in another's place) are looked up one
        // by one: a paragraph of thousands of objects is not walked from its start each time.
        if (to - from <= 64) {
            QTextCursor c(doc);
            for (int p = from; p < to; ++p) {
                c.setPosition(p + 1);
                drop(c.charFormat());
            }
            return;
        }
        for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.position() >= to)
                    break;
                if (f.position() + f.length() > from)
                    drop(f.charFormat());
            }
    }

    // No edit can be undone: a character that left the document never comes back.
    bool final() const {
        const QTextDocument* doc = edit->document();
        return !doc->isUndoRedoEnabled() && doc->availableUndoSteps() == 0 && doc->availableRedoSteps() == 0;
    }

    int takeId() {
        if (freeIds.empty())
            return ++nextId;
        const int id = *freeIds.begin();
        freeIds.erase(freeIds.begin());
        return id;
    }

    RichEdit* edit;
    std::map<int, ObjectInfo> byId;
    std::set<int> freeIds;
    int nextId = 0;
    size_t sweepAt = 64;
    detail::ObjectHandler handler;
};

} // namespace platform
