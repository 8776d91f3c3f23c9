#pragma once
// Per-name style lookups: an item made by a script or a UI description reads its keys under its
// own style name (its JSON "class"), so that two knobs of one class can look different, and keeps
// its per-name style sets in one process-wide cache, the Registry.
//
// The Registry files a set under its type, the item's name and the variant text, so that two
// widget kinds sharing a name keep their own sets and no name and variant pair can meet another
// ("ab" + "cdefault" is not "abc" + "default"). The variant text "default", whether the constant
// or a script's own text, selects the plain keys and the plain set.
//
// GUI thread only; nothing here is locked.
#include "gui/style/StyleLookup.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace Sunfold {

class Named {
public:
    // The base of every per-name style set.
    class NamedProperties {
    public:
        virtual ~NamedProperties() = default;
    };

    // The process-wide cache of per-name sets; it owns them and deletes them at teardown.
    class Registry {
    public:
        // Made at the first request unless onlyLook; torn down with the other singletons.
        static Registry* instance(bool onlyLook = false);

        Registry();
        ~Registry();
        Registry(const Registry&) = delete;
        Registry& operator=(const Registry&) = delete;

        // The set of that type, name and variant text, or null.
        NamedProperties* find(std::type_index type, std::string_view name, std::string_view variant) const;
        // Stores a set under its key and answers the set the key holds. A set already stored
        // there stays (widgets may hold it) and the new one is dropped.
        NamedProperties* store(std::type_index type, std::string_view name, std::string_view variant,
                               std::unique_ptr<NamedProperties> set);
        std::size_t size() const { return sets_.size(); }

    private:
        struct Key {
            std::type_index type;
            std::string name;
            std::string variant;
        };
        struct KeyView {
            std::type_index type;
            std::string_view name;
            std::string_view variant;
        };
        struct Hash {
            using is_transparent = void;
            std::size_t operator()(const KeyView& key) const;
            std::size_t operator()(const Key& key) const { return (*this)(KeyView{key.type, key.name, key.variant}); }
        };
        struct Equal {
            using is_transparent = void;
            static KeyView view(const Key& k) { return KeyView{k.type, k.name, k.variant}; }
            static KeyView view(const KeyView& k) { return k; }
            template <class A, class B>
            bool operator()(const A& a, const B& b) const
            {
                const KeyView x = view(a);
                const KeyView y = view(b);
                return x.type == y.type && x.name == y.name && x.variant == y.variant;
            }
        };
        std::unordered_map<Key, std::unique_ptr<NamedProperties>, Hash, Equal> sets_;
    };

    explicit Named(std::string name = std::string()) : name_(std::move(name)) {}
    virtual ~Named() = default;

    const std::string& getStyleName() const { return name_; }
    void setStyleName(const std::string& name) { name_ = name; }

    // The value of name.key, template first, with the caller's default. A text read gives an
    // empty text present in the sheet as empty.
    template <class T>
    T getProperty(const std::string& key, const T& defaultValue) const
    {
        return StyleLookup::templateRead<T>(*GuiProperties::instance(), name_, key, defaultValue);
    }

    // Form A: the variant key (template first), then the caller's default; no plain-key fallback.
    template <class T>
    T getVariantProperty(const std::string& key, const T& defaultValue, std::string_view variant) const
    {
        return StyleLookup::formA<T>(*GuiProperties::instance(), name_, key, variant, defaultValue);
    }

    // Form B: the variant key, the plain key, then the type's fixed default.
    template <class T>
    T getVariantProperty(const std::string& key, std::string_view variant) const
    {
        return StyleLookup::formB<T>(*GuiProperties::instance(), name_, key, variant);
    }

    // The item's own rectangle: name.position and name.size, template first, default (0, 0, 1, 1).
    VSTGUI::CRect getRect() const { return StyleLookup::classRect(*GuiProperties::instance(), name_); }

    // The item's set of type S for the variant, found in the Registry or built there. S is made
    // as S(item, variant) and reads all its keys at once; when that raises, nothing is stored and
    // the next request tries again.
    template <class S>
    S* getNamedProperties(std::string_view variant) const
    {
        static_assert(std::is_base_of_v<NamedProperties, S>);
        Registry& registry = *Registry::instance();
        const std::string_view key = isPlainVariant(variant) ? std::string_view(VARIANT_NONE) : variant;
        if (NamedProperties* found = registry.find(typeid(S), name_, key))
            return static_cast<S*>(found);
        return static_cast<S*>(registry.store(typeid(S), name_, key, std::make_unique<S>(*this, key)));
    }

private:
    std::string name_;
};

} // namespace Sunfold
