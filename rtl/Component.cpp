/*
 * Keeps the ownership tree: a component built with an owner joins that owner's list, and
 * destroying a component deletes its owned components, newest first, before leaving its own owner.
 * Every insert and removal is announced through Notification, first to the owner and then to each
 * other owned component. EndLoading calls Loaded on each child and then on the owner, which clears
 * the csLoading that BeginLoading set.
 */
#include "rtl/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner)
{
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    m_state |= csDestroying;
    // Owned components go first, last created first.
    while (!m_components.empty()) {
        TComponent* c = m_components.back();
        // Detach before deleting: this clears the child's m_owner, so its destructor does not look
        // for itself in this list again, and the siblings are told while the child still exists.
        RemoveComponent(c);
        delete c;
    }
    if (m_owner)
        m_owner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* c)
{
    c->m_owner = this;
    m_components.push_back(c);
    NotifyAll(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c)
{
    auto it = std::find(m_components.begin(), m_components.end(), c);
    if (it == m_components.end())
        return;
    NotifyAll(c, TOperation::opRemove);
    // Search again: a Notification handler may have changed the list, which makes the first
    // iterator stale or removes c already.
    it = std::find(m_components.begin(), m_components.end(), c);
    if (it != m_components.end())
        m_components.erase(it);
    c->m_owner = nullptr;
}

void TComponent::NotifyAll(TComponent* c, TOperation op)
{
    Notification(c, op);
    // A copy: a handler may add or remove components.
    const std::vector<TComponent*> siblings = m_components;
    for (TComponent* s : siblings)
        if (s != c)
            s->Notification(c, op);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::BeginLoading()
{
    m_state |= csLoading;
    for (TComponent* c : m_components)
        c->m_state |= csLoading;
}

void TComponent::EndLoading()
{
    const std::vector<TComponent*> list = m_components;
    for (TComponent* c : list)
        c->Loaded();
    Loaded();
}

void TComponent::Loaded() { m_state &= ~static_cast<unsigned>(csLoading); }

void TComponent::SetDesigning(bool on)
{
    if (on)
        m_state |= csDesigning;
    else
        m_state &= ~static_cast<unsigned>(csDesigning);
}
