#include "platform/runtime/Runtime.h"

#include <dlfcn.h>
#include <mutex>

namespace runtime {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Class>> classes;
    // Classes taken out of the registry stay alive: a Method* handed out
    // earlier must not dangle.
    std::vector<std::unique_ptr<Class>> retired;
    // Functions the platform offers by symbol name, as its libraries would.
    std::map<std::string, void*> symbols;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::mutex& methodMutex() {
    static std::mutex m;
    return m;
}

} // namespace

IMP Method::setImplementation(IMP imp) {
    std::lock_guard lock(methodMutex());
    std::swap(imp_, imp);
    return imp;
}

Method* Class::addMethod(const std::string& name, IMP imp) {
    std::lock_guard lock(methodMutex());
    auto& slot = methods_[name];
    if (slot)
        slot->imp_ = std::move(imp);
    else
        slot = std::make_unique<Method>(name, std::move(imp));
    return slot.get();
}

Method* Class::instanceMethod(const std::string& name) const {
    std::lock_guard lock(methodMutex());
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second.get();
}

Class* registerClass(const std::string& name, Class::Factory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.classes[name];
    if (!slot) slot = std::make_unique<Class>(name, std::move(factory));
    return slot.get();
}

void unregisterClass(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end()) return;
    r.retired.push_back(std::move(it->second));
    r.classes.erase(it);
}

Class* objc_getClass(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second.get();
}

Method* class_getInstanceMethod(const Class* cls, const std::string& name) {
    return cls ? cls->instanceMethod(name) : nullptr;
}

void method_exchangeImplementations(Method* a, Method* b) {
    if (!a || !b || a == b) return;
    std::lock_guard lock(methodMutex());
    std::swap(a->imp_, b->imp_);
}

std::any sendMessage(const Class* cls, void* self, const std::string& name, const Arguments& args) {
    Method* m = class_getInstanceMethod(cls, name);
    if (!m) return {};
    IMP imp;
    {
        std::lock_guard lock(methodMutex());
        imp = m->implementation();
    }
    return imp ? imp(self, args) : std::any();
}

void registerSymbol(const std::string& name, void* address) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (address)
        r.symbols[name] = address;
    else
        r.symbols.erase(name);
}

void* lookUpSymbol(const char* name) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.symbols.find(name); it != r.symbols.end()) return it->second;
    }
    return dlsym(RTLD_DEFAULT, name);
}

} // namespace runtime
