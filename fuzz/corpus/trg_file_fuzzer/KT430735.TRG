; 512 KiB chip for large transfers: extended ID format, 128-bit product ID
; (93 bits wide), security type 0. 16 blocks of 32 KiB (block count 10H split
; over TARGETID32 and TARGETID64); reserved sizes: 512 bytes (code 0) and a
; 128-byte tail (code 6). The code flash is declared in two touching parts;
; the data flash at 80000H lies outside the code flash map and is not taken.
[KORVO]
KORVODEBUG=ENABLE
TARGETID00=40007350H
TARGETID32=00040000H
TARGETID64=0000C010H
TARGETID96=00000001H
TARGETID_BIT_NUM=93
KORVO_VERSION=1.10
EDIT=1
MEMORYTYPE=2
BRKPOINTVAL=8

[MMAP]
NUMBER=1
DEFAULT1=SC
STARTADRS1=00000H
ENDADRS1=3FFFFH

[GMAP]
NUMBER=2
DEFAULT1=SCD
STARTADRS1=40000H
ENDADRS1=7FF7FH
DEFAULT2=UCD
STARTADRS2=80000H
ENDADRS2=87FFFH

[PMAP]
NUMBER=1
DEFAULT1=ROMWIN
STARTADRS1=0H
ENDADRS1=FFFFH
