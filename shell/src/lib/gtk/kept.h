#pragma once
// A concern's state kept with the object it concerns (the window, a view, the web context): made
// once, found again from that object, deleted when the object is finalized, after its handlers.
#include <glib-object.h>

#include <typeinfo>

namespace duvarel {

template <class T>
T& keep_with(gpointer owner, T* record) {
    g_object_set_data_full(G_OBJECT(owner), typeid(T).name(), record,
                           [](gpointer p) { delete static_cast<T*>(p); });
    return *record;
}

// The record of that kind kept with `owner`; null when it keeps none.
template <class T>
T* kept_with(gpointer owner) {
    return static_cast<T*>(g_object_get_data(G_OBJECT(owner), typeid(T).name()));
}

}  // namespace duvarel
