// The class run time: a registry of named classes, each with named instance
// operations whose implementations can be looked up and exchanged, and symbol
// look-up in the process's default scope.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace runtime {

using Arguments = std::vector<std::any>;
// An operation's implementation: the receiver and the arguments in, the result out.
using IMP = std::function<std::any(void* self, const Arguments& args)>;

class Method {
public:
    Method(std::string name, IMP imp) : name_(std::move(name)), imp_(std::move(imp)) {}
    const std::string& name() const { return name_; }
    const IMP& implementation() const { return imp_; }
    IMP setImplementation(IMP imp);

private:
    friend void method_exchangeImplementations(Method*, Method*);
    friend class Class;
    std::string name_;
    IMP imp_;
};

class Class {
public:
    using Factory = std::function<QObject*()>;
    Class(std::string name, Factory factory) : name_(std::move(name)), factory_(std::move(factory)) {}
    const std::string& name() const { return name_; }
    // A new instance, or null for a class that cannot be made by name.
    QObject* createInstance() const { return factory_ ? factory_() : nullptr; }
    // Adds (or replaces) an instance operation.
    Method* addMethod(const std::string& name, IMP imp);
    // The instance operation with that name, or null.
    Method* instanceMethod(const std::string& name) const;

private:
    std::string name_;
    Factory factory_;
    std::map<std::string, std::unique_ptr<Method>> methods_;
};

// Registers a class under its name (an existing one of the name is returned as it is).
Class* registerClass(const std::string& name, Class::Factory factory = nullptr);
// Removes a class from the registry (a platform class that the system version lacks).
void unregisterClass(const std::string& name);
// The class with that name, or null.
Class* objc_getClass(const std::string& name);
Method* class_getInstanceMethod(const Class* cls, const std::string& name);
void method_exchangeImplementations(Method* a, Method* b);
// Sends a named operation to an object of a class; an empty result when the
// class has no such operation.
std::any sendMessage(const Class* cls, void* self, const std::string& name, const Arguments& args = {});

// A function the platform offers under a symbol name, as one of its
// libraries would export it; a null address takes it back.
void registerSymbol(const std::string& name, void* address);
// A symbol the platform registered, else one of the running process (dlsym
// in the default scope), or null.
void* lookUpSymbol(const char* name);

} // namespace runtime
