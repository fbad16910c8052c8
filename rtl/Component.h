// The component model: an owner owns and destroys its components, tells them
// when a sibling is inserted or removed, and calls Loaded once its stored
// properties are set.
#pragma once

#include <string>
#include <vector>

enum class TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned { csLoading = 1, csDesigning = 2, csDestroying = 4 };

class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;

    TComponent* Owner() const { return m_owner; }
    const std::vector<TComponent*>& Components() const { return m_components; }
    int ComponentCount() const { return static_cast<int>(m_components.size()); }

    unsigned ComponentState() const { return m_state; }
    bool IsLoading() const { return (m_state & csLoading) != 0; }
    bool IsDesigning() const { return (m_state & csDesigning) != 0; }

    // Stored-property loading: the owner sets csLoading on itself and its
    // components, then calls Loaded on each, which clears it.
    void BeginLoading();
    void EndLoading();

    // Removes `c` from this component's owned list without destroying it, and
    // tells the owner and siblings first.
    void RemoveComponent(TComponent* c);
    // Adds an ownerless component.
    void InsertComponent(TComponent* c);

    virtual void Notification(TComponent* component, TOperation operation);
    virtual void Loaded();

protected:
    void SetDesigning(bool on);

private:
    void NotifyAll(TComponent* c, TOperation op);

    TComponent* m_owner = nullptr;
    std::vector<TComponent*> m_components;
    unsigned m_state = 0;
};
