// Root class of the image, the engine and the settings record: the small part
// of a class library's root object that this plug-in relies on (run-time class
// information and the do-nothing defaults of Serialize, AssertValid and Dump).
#pragma once

class CObject;

// Run-time class information: a name, the base class and, for classes that
// can be created by name, a factory.
struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
    CObject* (*m_pfnCreateObject)();

    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

// Stand-in for an archive; nothing in this system serialises, so it is empty.
class CArchive {};
// Stand-in for a diagnostic dump context.
class CDumpContext {};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& archive);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

    bool IsKindOf(const CRuntimeClass* cls) const;

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(name) (&name::class##name)

// A class with run-time class information that can be created by name.
#define DECLARE_DYNCREATE(name)                                  \
public:                                                          \
    static const CRuntimeClass class##name;                      \
    static CObject* CreateObject();                              \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNCREATE(name, base)                                              \
    CObject* name::CreateObject() { return new (std::nothrow) name; }                \
    const CRuntimeClass name::class##name = {#name, RUNTIME_CLASS(base), &name::CreateObject}; \
    const CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }
