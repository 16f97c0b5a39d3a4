// A payroll host in Java over zoral.jar's callback layer (zoral.Host): the application keeps
// its own payroll services and ledger. It charges the example loan of the case-file format
// (employee E001, loan P001, period February 2026), with its ledger rows in memory, and
// prints the entries and the trace lines (without their blank padding):
//
//   entry K001 500.4
//   trace  ----- INICIA ZORAL -----MSP:EMPLEADO E001 ...
//
// With --threads N it charges the loan on N threads at once, 200 times each, through one
// Host, and prints one line per thread with the number and sum of its entries.
//
//   java --enable-native-access=ALL-UNNAMED -cp PREFIX/share/java/zoral.jar ExampleHost.java [--threads N]
import java.time.LocalDate;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import zoral.Host;

public class ExampleHost {
  static int day(String iso) {
    return (int) (LocalDate.parse(iso).toEpochDay() - LocalDate.of(1, 1, 1).toEpochDay() + 1);
  }

  static final Map<String, String> SETTINGS = Map.of("Msp:DEBUGzoRAL", "1", "MSP:TpCalcInt", "N");
  static final Map<String, String> VARIABLES = Map.of(
      "K001/Msp:VerificaPag", "S", "K001/Msp:CuotasAtrasadas", "S", "K001/Msp:CTTConstante", "N",
      "K001/Msp:PerInt", "", "I001/MSP:DebugInt", "1");
  static final List<Host.LedgerRow> ROWS = List.of(
      new Host.LedgerRow("E001", "P001", day("2026-01-31"), "X", 500, 100));

  static String literal(String s) {
    return "'" + s.replace("'", "''") + "'";
  }

  static final class Services implements Host.Services {
    public String LEERVSV(String name, String description, String kind, String defaultValue, String e1, String e2) {
      return SETTINGS.getOrDefault(name, defaultValue);
    }

    public String VARCPTGEN(String code, String option1, String option2, String variable) {
      return VARIABLES.getOrDefault(code + "/" + variable, "");
    }

    public double O_SLDMSP(String loan, String code) {
      return loan.equals("P001") && code.equals("K001") ? 900.4 : 0;
    }

    /** The commercial calendar: months of 30 days, years of 360. */
    public int O_FCHCOMERCIAL(int day, int days, String direction) {
      LocalDate d = LocalDate.of(1, 1, 1).plusDays(day - 1L);
      long count = d.getYear() * 360L + (d.getMonthValue() - 1) * 30L + (Math.min(d.getDayOfMonth(), 30) - 1);
      count += direction.equals("-") ? -days : days;
      int y = (int) Math.floorDiv(count, 360), rest = (int) Math.floorMod(count, 360);
      LocalDate first = LocalDate.of(y, rest / 30 + 1, 1);
      return day(first.withDayOfMonth(Math.min(rest % 30 + 1, first.lengthOfMonth())).toString());
    }

    public String FNSQLFMT(String text) {
      return literal(text);
    }
  }

  /** Serves the one selection the policy sends: the loan's rows by date (empty dates first). */
  static final class Ledger implements Host.Ledger {
    final String employee, loan;
    Iterator<Host.LedgerRow> rows = List.<Host.LedgerRow>of().iterator();

    Ledger(String employee, String loan) {
      this.employee = employee;
      this.loan = loan;
    }

    public Host.LedgerError send(String sql) {
      String expected = "Select * from LIB  WHERE  LIB.EMPLEADO = " + literal(employee)
          + " AND  LIB.N_PRESTAMO = " + literal(loan) + " ORDER BY LIB.FECHA";
      if (!sql.equals(expected)) {
        rows = List.<Host.LedgerRow>of().iterator();
        return new Host.LedgerError("Error en la seleccion (sentencia no reconocida)",
            "this host serves only the ledger selection of the positioned loan");
      }
      List<Host.LedgerRow> selected = new ArrayList<>();
      for (Host.LedgerRow r : ROWS) if (r.EMPLEADO().equals(employee) && r.N_PRESTAMO().equals(loan)) selected.add(r);
      selected.sort((a, b) -> Integer.compare(Math.max(a.FECHA(), 0), Math.max(b.FECHA(), 0)));
      rows = selected.iterator();
      return null;
    }

    public Host.LedgerRow next() {
      return rows.hasNext() ? rows.next() : null;
    }
  }

  static final class Platform implements Host.Platform {
    public boolean stopMessage(String text) {
      System.err.println("java host: ledger selection failed: " + text);
      return true;
    }

    public void setClipboard(String text) {
      System.err.println("java host: statement: " + text);
    }
  }

  static Host.Outcome charge(Host host) {
    Host.Outcome o = host.charge(
        new Host.Loan("E001", "P001", 800, 24, 800, 3, 30, 30, day("2026-01-01"), day("2026-01-15"), 0, "A", "J"),
        new Host.Concepts("K001", "I001", "A001", 0, 0),
        new Host.Period(day("2026-02-01"), day("2026-02-28")),
        new Host.PayrollType(30, 30, 100),
        new Host.EntryFields("E001", "P001", 1));
    if (o.status() != 0) {
      System.err.println("java host: " + o.reason());
      System.exit(1);
    }
    return o;
  }

  public static void main(String[] args) throws Exception {
    int threads = args.length == 2 && args[0].equals("--threads") ? Integer.parseInt(args[1]) : 0;
    // One ledger per thread: a selection and its rows belong to the thread's call.
    ThreadLocal<Ledger> ledgers = ThreadLocal.withInitial(() -> new Ledger("E001", "P001"));
    Host.Ledger ledger = new Host.Ledger() {
      public Host.LedgerError send(String sql) { return ledgers.get().send(sql); }
      public Host.LedgerRow next() { return ledgers.get().next(); }
    };
    try (Host host = new Host(new Services(), ledger, new Platform())) {
      if (threads == 0) {
        Host.Outcome o = charge(host);
        for (Host.Entry e : o.entries()) System.out.println("entry " + e.Concepto() + " " + e.Valor());
        for (String line : o.trace()) System.out.println("trace " + line.stripTrailing());
        return;
      }
      String[] lines = new String[threads];
      List<Thread> workers = new ArrayList<>();
      for (int t = 0; t < threads; t++) {
        int i = t;
        workers.add(Thread.ofPlatform().start(() -> {
          int entries = 0;
          double sum = 0;
          for (int run = 0; run < 200; run++) {
            for (Host.Entry e : charge(host).entries()) {
              entries++;
              sum += e.Valor();
            }
          }
          lines[i] = "thread " + i + " entries " + entries + " sum " + sum;
        }));
      }
      for (Thread w : workers) w.join();
      for (String l : lines) System.out.println(l);
    }
  }
}
