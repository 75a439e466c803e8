/* Tests only: a gamepad for wine, which has none here. A HID minidriver for a root-enumerated
 * device: it gives the system's HID class driver a gamepad's report descriptor and, each time the
 * class driver polls it (five times a second), the report a test last wrote to the device (its
 * output report becomes the next input report). Raw Input then hands the client the WM_INPUT
 * reports of a HID device as the system's HID stack makes them. (C: mingw-w64's kernel headers do
 * not compile as C++.) */
#include <ntddk.h>

/* The minidriver interface (hidport.h, which mingw-w64 does not have). */
typedef struct {
    ULONG revision;
    PDRIVER_OBJECT driver;
    PUNICODE_STRING registry_path;
    ULONG extension_size;
    BOOLEAN polled;
    UCHAR reserved[3];
} MinidriverRegistration;
typedef struct {
    PDEVICE_OBJECT physical_device;
    PDEVICE_OBJECT next_device;
    PVOID mini_extension;
} DeviceExtension;
typedef struct {
    ULONG size;
    USHORT vendor, product, version, reserved[11];
} DeviceAttributes;
#pragma pack(push, 1)
typedef struct {
    UCHAR length, type;
    USHORT hid_version;
    UCHAR country, descriptors, report_type;
    USHORT report_length;
} HidDescriptor;
#pragma pack(pop)
typedef struct {
    PUCHAR buffer;
    ULONG length;
    UCHAR id;
} XferPacket;
NTSTATUS NTAPI HidRegisterMinidriver(MinidriverRegistration* registration);

#define HID_IOCTL(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_NEITHER, FILE_ANY_ACCESS)

/* 8 buttons; a hat (0..7, with a null state); X and Y (0..255); a 4-byte output report. */
static const UCHAR descriptor[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, /* generic desktop, gamepad, application collection */
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42, 0x75, 0x04,
    0x95, 0x01, 0x81, 0x03, /* padding */
    0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x06,
    0x00, 0xFF, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04, 0x91, 0x02, 0xC0,
};
#define REPORT_SIZE 4
static UCHAR report[REPORT_SIZE] = {0x00, 0x08, 0x80, 0x80}; /* at rest: nothing held, all centred */

static NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS give(IRP* irp, const void* data, ULONG size) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < size)
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(irp->UserBuffer, data, size);
    return complete(irp, STATUS_SUCCESS, size);
}

static NTSTATUS WINAPI internal_control(DEVICE_OBJECT* device, IRP* irp) {
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    (void)device;
    if (code == HID_IOCTL(0)) {
        HidDescriptor d = {sizeof d, 0x21, 0x0101, 0, 1, 0x22, sizeof descriptor};
        return give(irp, &d, sizeof d);
    }
    if (code == HID_IOCTL(1)) return give(irp, descriptor, sizeof descriptor);
    if (code == HID_IOCTL(2)) return give(irp, report, REPORT_SIZE); /* polled */
    if (code == HID_IOCTL(3)) {                                      /* written: the class driver's packet */
        XferPacket* packet = irp->UserBuffer;
        if (!packet || packet->length < REPORT_SIZE) return complete(irp, STATUS_INVALID_PARAMETER, 0);
        RtlCopyMemory(report, packet->buffer, REPORT_SIZE);
        return complete(irp, STATUS_SUCCESS, REPORT_SIZE);
    }
    if (code == HID_IOCTL(9)) {
        DeviceAttributes a = {sizeof a, 0x1209, 0x0001, 1, {0}};
        return give(irp, &a, sizeof a);
    }
    return complete(irp, STATUS_NOT_SUPPORTED, 0);
}

static NTSTATUS WINAPI plug_and_play(DEVICE_OBJECT* device, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(((DeviceExtension*)device->DeviceExtension)->next_device, irp);
}

static NTSTATUS WINAPI add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* device) {
    (void)driver;
    device->Flags &= ~(ULONG)DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry) {
    MinidriverRegistration registration = {1, driver, registry, 0, TRUE, {0}};
    driver->DriverExtension->AddDevice = add_device;
    driver->MajorFunction[IRP_MJ_PNP] = plug_and_play;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = internal_control;
    return HidRegisterMinidriver(&registration);
}
