// What a core table test compares: the dynamic type of each object a core
// built against the class it should be (null when the core gives none).
#pragma once

#include <typeinfo>

template <class T>
const std::type_info* Type() {
    return &typeid(T);
}

template <class T>
const std::type_info* TypeOf(T* object) {
    return object == nullptr ? nullptr : &typeid(*object);
}
