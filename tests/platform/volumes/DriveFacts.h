#pragma once
// What the drive functions answer for one volume, each checked to succeed,
// so that a table of cases compares plain values.

#include "KxVolumes.h"

#include <gtest/gtest.h>

#include <string>

struct DriveFacts {
    Kx::Platform::DriveKind kind = Kx::Platform::DriveKind::Unknown;
    bool media = false;
    std::string label;
    std::string identity;
};

inline DriveFacts FactsOf(const Kx::Platform::Volume& volume)
{
    DriveFacts f;
    EXPECT_EQ(Kx::Platform::GetDriveKind(volume, &f.kind), Kx::KX_OK) << volume.mountPoint;
    EXPECT_EQ(Kx::Platform::MediaPresent(volume, &f.media), Kx::KX_OK) << volume.mountPoint;
    EXPECT_EQ(Kx::Platform::Label(volume, &f.label), Kx::KX_OK) << volume.mountPoint;
    EXPECT_EQ(Kx::Platform::MountIdentity(volume, &f.identity), Kx::KX_OK) << volume.mountPoint;
    return f;
}
